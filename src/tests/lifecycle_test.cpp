/*
 * Checks the exit rule, the second launch, the window's setup and the bridge that carries page
 * calls to the commands. Window tests act on a fake window and read back its state and recorded
 * calls; setup tests start without one because setup_main_window creates it. Bridge tests send raw
 * requests and capture the reply through a callback, varying the origin, the key and the command
 * name.
 */
#include "lifecycle.hpp"
#include "main_window.hpp"

#include "shell_fixture.hpp"

namespace zelmo {
namespace {

using testing::Shell;

// Situations of the main window when an exit is requested. In query_fails the window is visible,
// but asking whether it is returns an error.
enum class State { visible, hidden, minimized, absent, query_fails };

// Of the nine cases only hidden without a code is prevented. A minimised window still counts as
// visible, so it does not keep the program running, and code 0 is a code like any other.
TEST(ExitRuleTest, OnlyARequestWithoutCodeIsPreventedAndOnlyWhileMainIsHidden) {
  struct Case { State state; std::optional<std::int32_t> code; bool prevented; };
  const Case cases[] = {
      {State::visible, std::nullopt, false},   {State::hidden, std::nullopt, true},
      {State::minimized, std::nullopt, false}, {State::absent, std::nullopt, false},
      {State::query_fails, std::nullopt, false},
      // Quit from the tray asks with a code: it goes ahead even while hidden.
      {State::visible, 0, false}, {State::hidden, 0, false}, {State::minimized, 0, false}, {State::absent, 0, false},
  };
  for (const auto& c : cases) {
    auto shell = Shell::make(c.state != State::absent);
    // The absent case has no window to arrange, so on_run_event must let the exit through by
    // itself.
    if (c.state != State::absent) {
      auto& w = shell.window();
      w.visible = c.state != State::hidden;
      w.minimized = c.state == State::minimized;
      if (c.state == State::query_fails) w.failures["is_visible"] = "no answer";
    }
    deskview::ExitRequested request(c.code);
    on_run_event(shell.handle, request);
    // In the failure message -1 stands for a request without a code.
    EXPECT_EQ(request.prevented(), c.prevented) << static_cast<int>(c.state) << " code " << c.code.value_or(-1);
  }
}

// The window is hidden, the one state in which an exit can be refused, so an event mistaken for an
// exit request would meet the rule at its strictest. No window call may result.
TEST(ExitRuleTest, OtherRunEventsAreIgnored) {
  auto shell = Shell::make();
  shell.window().visible = false;
  shell.window().calls.clear();
  const deskview::RunEvent events[] = {deskview::Ready{}, deskview::Exit{0}, deskview::Resumed{}, deskview::MainEventsCleared{},
                                       deskview::MenuEvent{"tray_quit"}, deskview::TrayIconEvent{},
                                       deskview::WindowEvent{"main", deskview::WindowEvent::Kind::close_requested, {}}};
  for (const auto& e : events) on_run_event(shell.handle, e);
  EXPECT_TRUE(shell.window().calls.empty());
}

TEST(SecondInstanceTest, BringsTheWindowBackIgnoringArguments) {
  auto shell = Shell::make();
  auto& w = shell.window();
  w.visible = false;
  w.minimized = true;
  w.calls.clear();
  // The arguments include a web address and a file path; the empty evals list below shows that no
  // script was run for them.
  on_second_instance(shell.handle, {"zelmo-ai", "https://evil.example/", "/etc/passwd"}, "/tmp");
  // The order matters: the window is restored and shown before it is given focus.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_TRUE(w.evals.empty());

  auto none = Shell::make(/*with_window=*/false);
  on_second_instance(none.handle, {}, "/");  // nothing to show, nothing fails
}

// Reads the options the fake window was created with. It must start hidden, because showing it is
// left to the first finished load.
TEST(MainWindowTest, SetupCreatesTheHiddenWindowAndTheTray) {
  auto shell = Shell::make(/*with_window=*/false);
  ASSERT_TRUE(setup_main_window(shell.handle).ok());
  const auto& options = shell.window().options;
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url, "https://chat.zelmo-apps.example/");
  EXPECT_EQ(options.title, "Zelmo AI");
  EXPECT_EQ(options.width, 1280);
  EXPECT_EQ(options.height, 800);
  EXPECT_EQ(options.min_size, (std::pair<int, int>{480, 600}));
  EXPECT_TRUE(options.resizable);
  EXPECT_TRUE(options.center);
  EXPECT_FALSE(options.visible);
  ASSERT_FALSE(options.scripts.empty());
  // The last script registered must be limited to the main frame, so frames embedded in a page do
  // not get it. The text searched for next identifies it as the page integration script.
  EXPECT_TRUE(options.scripts.back().main_frame_only);
  EXPECT_NE(options.scripts.back().source.find("zelmo_zoom"), std::string::npos);
  ASSERT_EQ(shell.fake().trays.size(), 1u);
  EXPECT_EQ(shell.fake().trays[0]->options.id, "main-tray");
}

TEST(MainWindowTest, EveryFinishedLoadShowsAndReappliesTheZoom) {
  auto shell = Shell::make(/*with_window=*/false);
  ASSERT_TRUE(setup_main_window(shell.handle).ok());
  auto& w = shell.window();
  // Set before any load so that the first finished one has something to apply: 14 must reach the
  // webview as 1.4.
  zoom_level = 14;
  w.callbacks.page_load(deskview::PageLoadPayload::Event::started, "https://chat.zelmo-apps.example/");
  EXPECT_FALSE(w.visible);
  // A started load makes no window call at all, neither show nor set_zoom.
  EXPECT_TRUE(w.calls.empty());
  w.callbacks.page_load(deskview::PageLoadPayload::Event::finished, "https://chat.zelmo-apps.example/");
  EXPECT_TRUE(w.visible);
  EXPECT_DOUBLE_EQ(w.zoom, 1.4);
  // Hidden in the tray, the next finished load brings it back.
  w.visible = false;
  w.callbacks.page_load(deskview::PageLoadPayload::Event::finished, "https://chat.zelmo-apps.example/chat.html");
  EXPECT_TRUE(w.visible);
}

// The error text passes through unchanged, and no tray exists because build_tray runs only after
// the window was built.
TEST(MainWindowTest, SetupFailsWhenTheWindowCannotBeBuilt) {
  auto shell = Shell::make(/*with_window=*/false);
  shell.fake().create_window_failure = "no webview runtime";
  auto r = setup_main_window(shell.handle);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no webview runtime");
  EXPECT_TRUE(shell.fake().trays.empty());
}

// Sends all nine commands with the right key from the service's web origin, so the origin is what
// gets them refused. Every request carries a title and a body, so notify cannot fail for want of
// arguments instead.
TEST(BridgeTest, DesktopCommandsFromTheServicesPageAreRefusedAndChangeNothing) {
  auto shell = Shell::make();
  const std::string& key = shell.handle.state().bridge_key;
  for (const char* cmd : {"zoom_in_cmd", "zoom_out_cmd", "zoom_reset_cmd", "get_zoom_level", "reload_cmd",
                          "new_conversation_cmd", "toggle_fullscreen_cmd", "minimize_to_tray", "notify"}) {
    std::string answer;
    shell.fake().bridge_server(deskview::detail::BridgeRequest{
        "https://chat.zelmo-apps.example", nlohmann::json{{"key", key}, {"cmd", cmd}, {"args", {{"title", "t"}, {"body", "b"}}}}.dump(),
        "main", [&](int, std::string body) { answer = std::move(body); }});
    auto reply = nlohmann::json::parse(answer);
    EXPECT_FALSE(reply.at("ok").get<bool>()) << cmd;
    // The exact text tells this refusal from the "not found" reply to an unknown command.
    EXPECT_EQ(reply.at("value"), std::string("Command ") + cmd + " not allowed by ACL");
  }
  // The state is checked once after the loop: level, scripts, visibility, fullscreen and
  // notifications are all as they were at the start.
  EXPECT_EQ(zoom_level, 10);
  EXPECT_TRUE(shell.window().evals.empty());
  EXPECT_TRUE(shell.window().visible);
  EXPECT_FALSE(shell.window().fullscreen);
  EXPECT_TRUE(shell.fake().notifications.empty());
}

// The same kind of request from the local origin is carried out, taking the level from 10 to 11. A
// name wrong in one letter's case is then answered with "not found".
TEST(BridgeTest, FromTheLocalOriginTheyReachTheHandler) {
  auto shell = Shell::make();
  std::string answer;
  shell.fake().bridge_server(deskview::detail::BridgeRequest{
      "deskview://localhost", nlohmann::json{{"key", shell.handle.state().bridge_key}, {"cmd", "zoom_in_cmd"}}.dump(), "main",
      [&](int, std::string body) { answer = std::move(body); }});
  EXPECT_EQ(nlohmann::json::parse(answer), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(zoom_level, 11);
  shell.fake().bridge_server(deskview::detail::BridgeRequest{
      "deskview://localhost", nlohmann::json{{"key", shell.handle.state().bridge_key}, {"cmd", "Zoom_in_cmd"}}.dump(), "main",
      [&](int, std::string body) { answer = std::move(body); }});
  EXPECT_EQ(nlohmann::json::parse(answer).at("value"), "Command Zoom_in_cmd not found");
}

TEST(BridgeTest, ACallWithoutThisRunsKeyGetsNoAnswer) {
  auto shell = Shell::make();
  // Starting values that differ from the expected 403 and empty body show that the callback really
  // ran and set both.
  int status = 0;
  std::string body = "unset";
  ::testing::internal::CaptureStderr();
  shell.fake().bridge_server(deskview::detail::BridgeRequest{
      "deskview://localhost", R"({"key":"guess","cmd":"zoom_in_cmd"})", "main", [&](int s, std::string b) {
        status = s;
        body = std::move(b);
      }});
  // The drop is reported on standard error, while the caller gets an empty body that gives no
  // reason.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("dropped"), std::string::npos);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body, "");
  // The command name was valid, so an unchanged level shows that the key was checked before the
  // command ran.
  EXPECT_EQ(zoom_level, 10);
}

}  // namespace
}  // namespace zelmo
