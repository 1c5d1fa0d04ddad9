/*
 * Checks the tray entry: its menu and picture, what menu items and icon clicks do to the main
 * window, and how quitting proceeds. Most tests build a fake shell with built_tray, force the
 * window into a state with put, and fire the tray's callbacks directly. They then read the calls
 * and flags that the fake window recorded. Quitting is queued rather than immediate, so its effect
 * shows only after drain has run the pending work. Other tests build the application from the
 * product's own context or without an icon, to check the two tray entries and the failing
 * start-up.
 */
#include "tray.hpp"

#include <algorithm>
#include <cstdio>

#include "context/context.hpp"
#include "lifecycle.hpp"
#include "main_window.hpp"
#include "shell_fixture.hpp"

namespace zelmo {
namespace {

using deskview::MouseButton;
using deskview::MouseButtonState;
using deskview::TrayIconEvent;
using testing::Shell;

// The tray pointer is borrowed from the fake backend's list, which owns the object, so it must not
// be used once that entry is gone.
struct Built {
  Shell shell;
  deskview::fake::FakeTray* tray = nullptr;
};

// Picks the shell's entry by its id rather than by position. ASSERT macros need a function
// returning void, so failures here are reported with EXPECT.
Built built_tray(bool with_window = true) {
  Built b{Shell::make(with_window)};
  auto r = build_tray(b.shell.handle);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  for (auto& t : b.shell.fake().trays) {
    if (t->options.id == "main-tray") b.tray = t.get();
  }
  EXPECT_NE(b.tray, nullptr);
  return b;
}

// Sizes are compared first because equal bytes do not prove equal shape: 2 by 8 and 4 by 4 pixels
// both take 64 bytes.
bool same_pixels(const deskview::Image& a, const deskview::Image& b) {
  return a.width() == b.width() && a.height() == b.height() &&
         std::ranges::equal(a.rgba(), b.rgba());
}

TEST(TrayTest, MenuTooltipAndImage) {
  auto b = built_tray();
  const auto& options = b.tray->options;
  EXPECT_EQ(options.tooltip, "Zelmo AI");
  EXPECT_FALSE(options.title.has_value());
  EXPECT_FALSE(options.menu_on_left_click);
  EXPECT_TRUE(options.menu_on_right_click);
  ASSERT_TRUE(options.icon.has_value());
  EXPECT_TRUE(same_pixels(*options.icon, testing::test_icon()));
  ASSERT_TRUE(options.menu.has_value());
  const auto& items = options.menu->items;
  // The loop below indexes four items, so a wrong count has to stop the test here.
  ASSERT_EQ(items.size(), 4u);
  struct Row { deskview::MenuItem::Kind kind; const char* id; const char* text; };
  const Row rows[] = {{deskview::MenuItem::Kind::item, "tray_toggle", "Show / Hide"},
                      {deskview::MenuItem::Kind::item, "tray_new_chat", "New Conversation"},
                      {deskview::MenuItem::Kind::separator, "", ""},
                      {deskview::MenuItem::Kind::item, "tray_quit", "Quit Zelmo AI"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].kind, rows[i].kind) << i;
    // For the separator only the kind is compared; its id and text are not checked.
    if (rows[i].kind == deskview::MenuItem::Kind::item) {
      EXPECT_EQ(items[i].id, rows[i].id);
      EXPECT_EQ(items[i].text, rows[i].text);
      EXPECT_TRUE(items[i].enabled);
      EXPECT_FALSE(items[i].accelerator.has_value());
    }
  }
}

// With the product's own context the user gets the framework's entry from the
// tray section and then the shell's, each with its own picture.
TEST(TrayTest, TheProductsContextGivesTwoEntriesOfWhichOnlyTheShellsReacts) {
  auto ctx = context::build_app_context(context::embedded_assets());
  ASSERT_TRUE(ctx.ok()) << ctx.error().text();
  ASSERT_TRUE(ctx->default_window_icon.has_value());
  // Both pictures are taken out now, because the context is moved into build before they are
  // compared.
  const deskview::Image window_icon = *ctx->default_window_icon;
  ASSERT_TRUE(ctx->tray_image.has_value());
  const deskview::Image tray_image = *ctx->tray_image;
  auto app = deskview::Builder().build(std::move(ctx.value()));
  ASSERT_TRUE(app.ok()) << app.error().text();
  auto handle = app->handle();
  ASSERT_TRUE(setup_main_window(handle).ok());

  auto& trays = deskview::fake::current().trays;
  // Order matters: index 0 is the framework's entry with the tray picture, index 1 the shell's
  // with the window icon.
  ASSERT_EQ(trays.size(), 2u);
  const auto& own = *trays[0];
  EXPECT_EQ(own.options.id, "main");
  EXPECT_EQ(own.options.title, "Zelmo AI");
  EXPECT_FALSE(own.options.tooltip.has_value());
  EXPECT_FALSE(own.options.menu.has_value());
  ASSERT_TRUE(own.options.icon.has_value());
  EXPECT_TRUE(same_pixels(*own.options.icon, tray_image));
  // With neither callback set, clicks on this entry have no handler to reach.
  EXPECT_FALSE(own.callbacks.icon_event);
  EXPECT_FALSE(own.callbacks.menu_event);

  const auto& shell = *trays[1];
  EXPECT_EQ(shell.options.id, "main-tray");
  ASSERT_TRUE(shell.options.icon.has_value());
  EXPECT_EQ(shell.options.icon->width(), 32u);
  EXPECT_TRUE(same_pixels(*shell.options.icon, window_icon));
}

TEST(TrayTest, WithoutADefaultWindowIconTheTrayIsNotBuilt) {
  auto shell = Shell::make(true, /*with_icon=*/false);
  auto r = build_tray(shell.handle);
  // The missing icon comes back as an error result, and no half-built entry is left in the list.
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(shell.fake().trays.empty());
}

TEST(TrayTest, WithoutADefaultWindowIconStartUpEndsWith101AndSaysWhy) {
  deskview::Builder builder;
  builder.setup(setup_main_window);
  deskview::Context ctx;
  ctx.config.identifier = "example.zelmo-apps.chat";
  auto app = builder.build(std::move(ctx));
  // The build succeeds even though the icon is missing; the setup hook fails only once run is
  // called.
  ASSERT_TRUE(app.ok()) << app.error().text();
  ::testing::internal::CaptureStderr();
  const int code = app->run(on_run_event);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // The code is checked twice, as the return value of run and as the exit the backend recorded.
  EXPECT_EQ(deskview::fake::current().exited_with, 101);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(said.rfind("Failed to setup app: ", 0), 0u) << said;
  EXPECT_NE(said.find("default window icon"), std::string::npos) << said;
  for (const auto& t : deskview::fake::current().trays) EXPECT_NE(t->options.id, "main-tray");
}

// The first three are conditions of an existing main window; absent means that no such window was
// created.
enum class State { visible, hidden, minimized, absent };

const char* name(State s) {
  switch (s) {
    case State::visible: return "visible";
    case State::hidden: return "hidden";
    case State::minimized: return "minimized";
    case State::absent: return "absent";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// Writes the fake's fields directly and clears the call list last, so later checks see only what
// the tested action did. Focus starts off, so a focused window afterwards proves that set_focus
// ran. An absent window returns first, because looking it up would throw.
void put(Built& b, State s) {
  if (s == State::absent) return;
  auto& w = b.shell.window();
  // A minimized window keeps visible set, which is what makes the toggle hide it.
  w.visible = s != State::hidden;
  w.minimized = s == State::minimized;
  w.focused = false;
  w.calls.clear();
}

// Every item on every state of the window, with the program's own exit rule
// deciding what a quit does.
TEST(TrayTest, EachMenuItemOnEachWindowState) {
  using Calls = std::vector<std::string>;
  // The order is part of the check: the window is restored and shown before it takes focus, and
  // the script runs last.
  const Calls shows = {"unminimize", "show", "set_focus"};
  const Calls shows_then_chat = {"unminimize", "show", "set_focus", "eval"};
  // The call list must match exactly, in order. An empty exit means that no exit may happen, which
  // differs from an exit with code 0.
  struct Case {
    const char* id;
    State before;
    bool visible_after;
    bool focused_after;
    Calls calls;
    std::optional<std::int32_t> exit;
  };
  const Case cases[] = {
      {"tray_toggle", State::visible, false, false, {"is_visible", "hide"}, std::nullopt},
      // A minimized window counts as visible, so it is hidden, not restored.
      {"tray_toggle", State::minimized, false, false, {"is_visible", "hide"}, std::nullopt},
      {"tray_toggle", State::hidden, true, true, {"is_visible", "unminimize", "show", "set_focus"}, std::nullopt},
      {"tray_toggle", State::absent, false, false, {}, std::nullopt},
      {"tray_new_chat", State::visible, true, true, shows_then_chat, std::nullopt},
      {"tray_new_chat", State::minimized, true, true, shows_then_chat, std::nullopt},
      {"tray_new_chat", State::hidden, true, true, shows_then_chat, std::nullopt},
      {"tray_new_chat", State::absent, false, false, {}, std::nullopt},
      // Quit goes ahead whatever the window shows; the exit hides it.
      {"tray_quit", State::visible, false, false, {"hide"}, 0},
      {"tray_quit", State::minimized, false, false, {"hide"}, 0},
      {"tray_quit", State::hidden, false, false, {"hide"}, 0},
      {"tray_quit", State::absent, false, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " on a " + name(c.before) + " window");
    // Each case gets its own shell, so exit codes, removed trays and recorded calls do not carry
    // over.
    auto b = built_tray(c.before != State::absent);
    // Shell::make does not install the exit rule, so it is connected here.
    b.shell.handle.state().on_run_event = on_run_event;
    put(b, c.before);
    b.tray->callbacks.menu_event(c.id);
    // Nothing of an exit happens inside the handler.
    EXPECT_FALSE(b.shell.handle.state().exit_code.has_value());
    // Runs the queued work, which is where a quit takes effect.
    b.shell.drain();
    EXPECT_EQ(b.shell.handle.state().exit_code, c.exit);
    if (c.exit) {
      // An exit must also take the tray entries down; built_tray has already checked that there is
      // at least one.
      EXPECT_TRUE(std::ranges::all_of(b.shell.fake().trays, [](const auto& t) { return t->removed; }));
    }
    if (c.before == State::absent) {
      EXPECT_TRUE(b.shell.fake().windows.empty());
      // There is no window to look up, so the checks below would throw.
      continue;
    }
    const auto& w = b.shell.window();
    EXPECT_EQ(w.calls, c.calls);
    EXPECT_EQ(w.visible, c.visible_after);
    EXPECT_EQ(w.focused, c.focused_after);
    // A window hidden while minimized may keep that flag, since the toggle's calls do not include
    // unminimize; it is checked only when the window ends up shown.
    if (c.visible_after) {
      EXPECT_FALSE(w.minimized);
    }
    if (std::string_view(c.id) == "tray_new_chat") {
      // Exactly one script is expected, so a second navigation would fail as well.
      EXPECT_EQ(w.evals, (std::vector<std::string>{"location.href = '/chat.html';"}));
    } else {
      EXPECT_TRUE(w.evals.empty());
    }
  }
}

TEST(TrayTest, ShowHideTwiceOnAMinimizedWindowHidesThenRestores) {
  auto b = built_tray();
  put(b, State::minimized);
  b.tray->callbacks.menu_event("tray_toggle");
  EXPECT_FALSE(b.shell.window().visible);
  // The state is not reset in between: the first call left the window hidden, so this one takes
  // the restoring path.
  b.tray->callbacks.menu_event("tray_toggle");
  EXPECT_TRUE(b.shell.window().visible);
  EXPECT_FALSE(b.shell.window().minimized);
  EXPECT_TRUE(b.shell.window().focused);
}

TEST(TrayTest, ShowHideWhenTheQueryFailsShowsTheWindow) {
  auto b = built_tray();
  put(b, State::visible);
  // The query is made to fail on a window that is in fact visible. The expected calls are those of
  // a hidden window, so a failed query counts as not visible.
  b.shell.window().failures["is_visible"] = "broken";
  b.tray->callbacks.menu_event("tray_toggle");
  EXPECT_EQ(b.shell.window().calls, (std::vector<std::string>{"is_visible", "unminimize", "show", "set_focus"}));
}

TEST(TrayTest, ShowHideWhenHidingFailsLeavesTheWindowShown) {
  auto b = built_tray();
  put(b, State::visible);
  // The hide attempt is still recorded but changes nothing, and no show or focus call may follow
  // it.
  b.shell.window().failures["hide"] = "refused";
  b.tray->callbacks.menu_event("tray_toggle");
  EXPECT_EQ(b.shell.window().calls, (std::vector<std::string>{"is_visible", "hide"}));
  EXPECT_TRUE(b.shell.window().visible);
}

TEST(TrayTest, QuitAsksToExitWithZeroOnALaterTurn) {
  auto b = built_tray();
  std::vector<std::optional<std::int32_t>> requests;
  // Replaces the exit rule with a recorder, so the request itself is seen along with its code.
  b.shell.handle.state().on_run_event = [&](deskview::AppHandle&, const deskview::RunEvent& e) {
    // Other run events give a null pointer here and are skipped.
    if (const auto* r = std::get_if<deskview::ExitRequested>(&e)) requests.push_back(r->code());
  };
  b.tray->callbacks.menu_event("tray_quit");
  EXPECT_TRUE(requests.empty());
  b.shell.drain();
  ASSERT_EQ(requests.size(), 1u);
  // The code is optional, so this also fails for a request that carries no code.
  EXPECT_EQ(requests[0], 0);
}

TEST(TrayTest, IdsMatchExactlyAndOthersDoNothing) {
  // The near misses differ by case, by a space at either end or by being cut short; main is the
  // window's label, not a menu id.
  for (const char* id : {"TRAY_QUIT", "tray_quit ", " tray_toggle", "Tray_New_Chat", "tray", "", "main"}) {
    SCOPED_TRACE(id);
    auto b = built_tray();
    b.shell.handle.state().on_run_event = on_run_event;
    // Starting hidden makes a wrong match visible: a toggle or a new chat would show the window,
    // and a quit would set the exit code.
    put(b, State::hidden);
    b.tray->callbacks.menu_event(id);
    b.shell.drain();
    EXPECT_FALSE(b.shell.handle.state().exit_code.has_value());
    EXPECT_TRUE(b.shell.window().calls.empty());
    EXPECT_FALSE(b.shell.window().visible);
  }
}

TEST(TrayTest, OnlyALeftReleaseShowsTheWindow) {
  struct Case { TrayIconEvent::Kind kind; MouseButton button; MouseButtonState state; bool shows; };
  // The first four rows vary the button and its state on a click. The rest keep left and released,
  // so only the kind of event can rule them out.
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
    // put has just cleared this flag. Setting it again means that a click has to both restore and
    // show the window.
    b.shell.window().minimized = true;
    TrayIconEvent e;
    e.kind = c.kind;
    e.button = c.button;
    e.state = c.state;
    b.tray->callbacks.icon_event(e);
    EXPECT_EQ(b.shell.window().visible, c.shows);
    EXPECT_EQ(b.shell.window().focused, c.shows);
    EXPECT_EQ(b.shell.window().minimized, !c.shows);
    // Unlike New Conversation, a click on the icon shows the page as it stands and runs no script.
    EXPECT_TRUE(b.shell.window().evals.empty());
  }
}

TEST(TrayTest, ALeftClickWithoutAWindowDoesNothing) {
  auto b = built_tray(/*with_window=*/false);
  TrayIconEvent e;
  e.kind = TrayIconEvent::Kind::click;
  e.button = MouseButton::left;
  e.state = MouseButtonState::released;
  // The one event that would show a window must neither fail nor create one when none exists.
  b.tray->callbacks.icon_event(e);
  EXPECT_TRUE(b.shell.fake().windows.empty());
}

}  // namespace
}  // namespace zelmo
