#include "tray.hpp"

#include "shell_fixture.hpp"

namespace zelmo {
namespace {

using deskview::MouseButton;
using deskview::MouseButtonState;
using deskview::TrayIconEvent;
using testing::Shell;

struct Built {
  Shell shell;
  deskview::fake::FakeTray* tray = nullptr;
};

Built built_tray(bool with_window = true) {
  Built b{Shell::make(with_window)};
  auto r = build_tray(b.shell.handle);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  for (auto& t : b.shell.fake().trays) {
    if (t->spec.id == "main-tray") b.tray = t.get();
  }
  EXPECT_NE(b.tray, nullptr);
  return b;
}

TEST(TrayTest, MenuTooltipAndImage) {
  auto b = built_tray();
  const auto& spec = b.tray->spec;
  EXPECT_EQ(spec.tooltip, "Zelmo AI");
  EXPECT_FALSE(spec.menu_on_left_click);
  EXPECT_TRUE(spec.menu_on_right_click);
  ASSERT_TRUE(spec.icon.has_value());
  auto icon = testing::test_icon();
  EXPECT_TRUE(std::equal(spec.icon->rgba().begin(), spec.icon->rgba().end(), icon.rgba().begin(), icon.rgba().end()));
  ASSERT_TRUE(spec.menu.has_value());
  const auto& items = spec.menu->items;
  ASSERT_EQ(items.size(), 4u);
  struct Row { deskview::MenuItem::Kind kind; const char* id; const char* text; };
  const Row rows[] = {{deskview::MenuItem::Kind::item, "tray_toggle", "Show / Hide"},
                      {deskview::MenuItem::Kind::item, "tray_new_chat", "New Conversation"},
                      {deskview::MenuItem::Kind::separator, "", ""},
                      {deskview::MenuItem::Kind::item, "tray_quit", "Quit Zelmo AI"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].kind, rows[i].kind) << i;
    if (rows[i].kind == deskview::MenuItem::Kind::item) {
      EXPECT_EQ(items[i].id, rows[i].id);
      EXPECT_EQ(items[i].text, rows[i].text);
      EXPECT_TRUE(items[i].enabled);
      EXPECT_FALSE(items[i].accelerator.has_value());
    }
  }
}

TEST(TrayTest, WithoutADefaultWindowIconTheTrayIsNotBuilt) {
  auto shell = Shell::make(true, /*with_icon=*/false);
  auto r = build_tray(shell.handle);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(shell.fake().trays.empty());
}

enum class State { visible, hidden, minimized, absent };

void put(Built& b, State s) {
  if (s == State::absent) return;
  auto& w = b.shell.window();
  w.visible = s != State::hidden;
  w.minimized = s == State::minimized;
  w.focused = false;
  w.calls.clear();
}

TEST(TrayTest, ShowHideByWindowState) {
  struct Case { State before; bool visible_after; std::vector<std::string> calls; };
  const Case cases[] = {
      {State::visible, false, {"is_visible", "hide"}},
      {State::minimized, false, {"is_visible", "hide"}},
      {State::hidden, true, {"is_visible", "unminimize", "show", "set_focus"}},
  };
  for (const auto& c : cases) {
    auto b = built_tray();
    put(b, c.before);
    b.tray->callbacks.menu_event("tray_toggle");
    EXPECT_EQ(b.shell.window().visible, c.visible_after);
    EXPECT_EQ(b.shell.window().calls, c.calls);
  }
}

TEST(TrayTest, ShowHideWhenTheQueryFailsShowsTheWindow) {
  auto b = built_tray();
  put(b, State::visible);
  b.shell.window().failures["is_visible"] = "broken";
  b.tray->callbacks.menu_event("tray_toggle");
  EXPECT_EQ(b.shell.window().calls, (std::vector<std::string>{"is_visible", "unminimize", "show", "set_focus"}));
}

TEST(TrayTest, NewConversationShowsThenNavigates) {
  auto b = built_tray();
  put(b, State::hidden);
  b.tray->callbacks.menu_event("tray_new_chat");
  EXPECT_EQ(b.shell.window().calls, (std::vector<std::string>{"unminimize", "show", "set_focus", "eval"}));
  EXPECT_EQ(b.shell.window().evals.back(), "location.href = '/chat.html';");
}

TEST(TrayTest, QuitAsksToExitWithZeroOnALaterTurn) {
  auto b = built_tray();
  std::vector<std::optional<std::int32_t>> requests;
  b.shell.handle.state().on_run_event = [&](deskview::AppHandle&, const deskview::RunEvent& e) {
    if (const auto* r = std::get_if<deskview::ExitRequested>(&e)) requests.push_back(r->code());
  };
  b.tray->callbacks.menu_event("tray_quit");
  EXPECT_TRUE(requests.empty());
  b.shell.drain();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], 0);
}

TEST(TrayTest, UnknownIdsAndAbsentWindowDoNothing) {
  auto b = built_tray(/*with_window=*/false);
  for (const char* id : {"tray_toggle", "tray_new_chat", "TRAY_QUIT", "tray_quit ", "other"}) {
    b.tray->callbacks.menu_event(id);
  }
  b.shell.drain();
  EXPECT_FALSE(b.shell.handle.state().exit_code.has_value());
}

TEST(TrayTest, OnlyALeftReleaseShowsTheWindow) {
  struct Case { TrayIconEvent::Kind kind; MouseButton button; MouseButtonState state; bool shows; };
  const Case cases[] = {
      {TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::released, true},
      {TrayIconEvent::Kind::click, MouseButton::left, MouseButtonState::pressed, false},
      {TrayIconEvent::Kind::click, MouseButton::right, MouseButtonState::released, false},
      {TrayIconEvent::Kind::click, MouseButton::middle, MouseButtonState::released, false},
      {TrayIconEvent::Kind::double_click, MouseButton::left, MouseButtonState::released, false},
      {TrayIconEvent::Kind::enter, MouseButton::left, MouseButtonState::released, false},
      {TrayIconEvent::Kind::move, MouseButton::left, MouseButtonState::released, false},
      {TrayIconEvent::Kind::leave, MouseButton::left, MouseButtonState::released, false},
  };
  for (const auto& c : cases) {
    auto b = built_tray();
    put(b, State::hidden);
    TrayIconEvent e;
    e.kind = c.kind;
    e.button = c.button;
    e.state = c.state;
    b.tray->callbacks.icon_event(e);
    EXPECT_EQ(b.shell.window().visible, c.shows);
    EXPECT_EQ(b.shell.window().focused, c.shows);
  }
}

}  // namespace
}  // namespace zelmo
