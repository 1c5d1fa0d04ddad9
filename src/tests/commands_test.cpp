/*
 * Drives the commands by name through a test shell and checks the answer, the shared zoom_level
 * and what the fake window or notification service recorded. Failures are injected by operation
 * name to show which errors reach the page and which are dropped. Several expectations, such as 11
 * after one step, count on the level being 10 when the test starts.
 */
#include "shell_fixture.hpp"

namespace zelmo {
namespace {

using testing::Shell;

// Runs eight of the nine names; notify needs arguments and has its own tests below.
TEST(DispatchTest, NamesMatchExactlyByteForByte) {
  auto shell = Shell::make();
  for (const char* name : {"zoom_in_cmd", "zoom_out_cmd", "zoom_reset_cmd", "get_zoom_level", "reload_cmd",
                           "new_conversation_cmd", "toggle_fullscreen_cmd", "minimize_to_tray"}) {
    auto a = shell.call(name);
    EXPECT_TRUE(a.known) << name;
    EXPECT_TRUE(a.answered && a.ok) << name;
  }
  // Near misses in case, spacing, length and a trailing newline must be unknown and also left
  // unanswered, since dispatch_command returns false without touching the responder.
  for (const char* name : {"Zoom_in_cmd", "zoom_in", "zoom_in_cmd ", " zoom_in_cmd", "ZOOM_IN_CMD", "", "zoom_in_cmdx",
                           "Notify", "notify\n"}) {
    auto a = shell.call(name);
    EXPECT_FALSE(a.known) << "[" << name << "]";
    EXPECT_FALSE(a.answered) << "[" << name << "]";
  }
}

TEST(ZoomTest, StepsBoundsAndReset) {
  auto shell = Shell::make();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shell.call("zoom_in_cmd").value, nullptr);
  EXPECT_EQ(shell.call("get_zoom_level").value.dump(), "1.3");
  EXPECT_DOUBLE_EQ(shell.window().zoom, 1.3);
  // Starting from 13, the first 17 steps reach 30 and the other 8 must change nothing.
  for (int i = 0; i < 25; ++i) shell.call("zoom_in_cmd");
  EXPECT_EQ(shell.call("get_zoom_level").value.dump(), "3.0");
  EXPECT_EQ(zoom_level, 30);
  EXPECT_EQ(shell.call("zoom_reset_cmd").value, nullptr);
  EXPECT_EQ(shell.call("get_zoom_level").value.dump(), "1.0");
  EXPECT_DOUBLE_EQ(shell.window().zoom, 1.0);
}

// Writes zoom_level directly to stand on each bound without a set_zoom call, then steps outwards.
// The empty call list shows the webview was left alone, not merely set to the same value again.
TEST(ZoomTest, AtTheBoundsTheWebviewIsNotTouched) {
  auto shell = Shell::make();
  zoom_level = 30;
  shell.window().calls.clear();
  shell.call("zoom_in_cmd");
  EXPECT_EQ(zoom_level, 30);
  zoom_level = 5;
  shell.call("zoom_out_cmd");
  EXPECT_EQ(zoom_level, 5);
  EXPECT_TRUE(shell.window().calls.empty());
  EXPECT_EQ(shell.call("get_zoom_level").value.dump(), "0.5");
}

// Builds the expected text from integers, so level 7 must read "0.7" and level 20 "2.0". Computing
// the factor as 7 * 0.1 would fail here with 0.7000000000000001.
TEST(ZoomTest, LevelIsAnsweredInTheShortestDecimalForm) {
  auto shell = Shell::make();
  for (std::int32_t level = 5; level <= 30; ++level) {
    zoom_level = level;
    const std::string expected = std::to_string(level / 10) + "." + std::to_string(level % 10);
    EXPECT_EQ(shell.call("get_zoom_level").value.dump(), expected) << level;
  }
  EXPECT_TRUE(shell.window().calls.empty()) << "get_zoom_level touched the window";
}

// Puts the webview at 2.0 while zoom_level stays 10. A reset that skipped the work because the
// level already matched would leave the two apart.
TEST(ZoomTest, ResetAtTenStillSetsTheWebview) {
  auto shell = Shell::make();
  shell.window().zoom = 2.0;
  shell.call("zoom_reset_cmd");
  EXPECT_DOUBLE_EQ(shell.window().zoom, 1.0);
}

// The step from 10 to 11 is kept although there is nothing to apply it to, and apply_zoom reports
// success without a window.
TEST(ZoomTest, WithoutAWindowTheLevelStillChangesAndApplyingLaterUsesIt) {
  auto shell = Shell::make(/*with_window=*/false);
  EXPECT_EQ(shell.call("zoom_in_cmd").value, nullptr);
  EXPECT_EQ(zoom_level, 11);
  EXPECT_TRUE(apply_zoom(shell.handle).ok());
}

// The page sees success because set_zoom_level drops the result of apply_zoom; the level is not
// rolled back to 10.
TEST(ZoomTest, ApplyFailureIsDroppedAndTheLevelKept) {
  auto shell = Shell::make();
  shell.window().failures["set_zoom"] = "no webview";
  auto a = shell.call("zoom_in_cmd");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(zoom_level, 11);
}

TEST(CommandsTest, ReloadAndNewConversationEvaluateTheirScripts) {
  auto shell = Shell::make();
  shell.call("reload_cmd");
  shell.call("new_conversation_cmd");
  EXPECT_EQ(shell.window().evals, (std::vector<std::string>{"location.reload();", "location.href = '/chat.html';"}));
}

// The eval error goes to the log and not to the page: the body returns nothing, so its wrapper
// answers null.
TEST(CommandsTest, NewConversationFailureIsLoggedAndAnsweredNull) {
  testing::LogCapture log;
  auto shell = Shell::make();
  shell.window().failures["eval"] = "engine gone";
  auto a = shell.call("new_conversation_cmd");
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, deskview::log::Level::error);
  EXPECT_EQ(log.lines[0].target, "zelmo_ai");
  EXPECT_EQ(log.lines[0].message, "new conversation failed: engine gone");
}

TEST(CommandsTest, FullscreenToggles) {
  auto shell = Shell::make();
  shell.call("toggle_fullscreen_cmd");
  EXPECT_TRUE(shell.window().fullscreen);
  shell.call("toggle_fullscreen_cmd");
  EXPECT_FALSE(shell.window().fullscreen);
  // The window is fullscreen but cannot say so. The failed query is read as false, so the toggle
  // asks for true and the window stays fullscreen.
  shell.window().failures["is_fullscreen"] = "query failed";
  shell.window().fullscreen = true;
  EXPECT_EQ(shell.call("toggle_fullscreen_cmd").value, nullptr);
  EXPECT_EQ(shell.window().calls.back(), "set_fullscreen(true)");
}

// Unlike the zoom commands, this one returns its result, so the text of a failed hide reaches the
// page as the rejection. A missing window still counts as success.
TEST(CommandsTest, MinimizeToTrayHidesAndReportsAFailedHide) {
  auto shell = Shell::make();
  auto a = shell.call("minimize_to_tray");
  EXPECT_TRUE(a.ok);
  EXPECT_FALSE(shell.window().visible);
  EXPECT_FALSE(shell.window().minimized);
  shell.window().failures["hide"] = "cannot hide";
  auto failed = shell.call("minimize_to_tray");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "cannot hide");

  auto none = Shell::make(/*with_window=*/false);
  auto absent = none.call("minimize_to_tray");
  EXPECT_TRUE(absent.ok);
  EXPECT_EQ(absent.value, nullptr);
}

// Covers the scripts, fullscreen and zoom reset; zoom_in_cmd and minimize_to_tray without a window
// are checked in their own tests.
TEST(CommandsTest, WithoutTheWindowEveryCommandAnswersNull) {
  auto shell = Shell::make(/*with_window=*/false);
  for (const char* name : {"reload_cmd", "new_conversation_cmd", "toggle_fullscreen_cmd", "zoom_reset_cmd"}) {
    auto a = shell.call(name);
    EXPECT_TRUE(a.ok) << name;
    EXPECT_EQ(a.value, nullptr) << name;
  }
}

// One notify call and its expected outcome. error_mentions is read only when ok is false.
struct NotifyCase {
  const char* args;  // JSON, or "RAW" for a raw-bytes call
  bool ok;
  const char* error_mentions;  // the argument the error names
};

// Missing, null and wrongly typed arguments are refused, as are bodies that are not objects. With
// both missing, as in {}, the error names title because it is read first. Empty strings are
// accepted and an extra key is ignored.
TEST(NotifyTest, ArgumentsAreTakenTitleFirst) {
  const NotifyCase cases[] = {
      {R"({"body":"b"})", false, "`title`"},
      {R"({"title":"t"})", false, "`body`"},
      {R"({"title":5,"body":"b"})", false, "`title`"},
      {R"({"title":null,"body":"b"})", false, "`title`"},
      {R"({"title":"t","body":["b"]})", false, "`body`"},
      {R"({})", false, "`title`"},
      {R"([])", false, "`title`"},
      {R"("text")", false, "`title`"},
      {"RAW", false, "`title`"},
      {R"({"title":"","body":""})", true, ""},
      {R"({"title":"Hi","body":"There","extra":1})", true, ""},
  };
  for (const auto& c : cases) {
    // A fresh shell for each case lets the notification count be checked as exactly 0 or 1.
    auto shell = Shell::make();
    // Wrapped in a string_view to compare the characters; two const char pointers would compare
    // addresses.
    deskview::InvokeBody body = std::string_view(c.args) == "RAW"
                                    ? deskview::InvokeBody(std::vector<std::uint8_t>{1, 2, 3})
                                    : deskview::InvokeBody(nlohmann::json::parse(c.args));
    auto a = shell.call("notify", std::move(body));
    EXPECT_EQ(a.ok, c.ok) << c.args;
    if (!c.ok) {
      const std::string text = a.value.get<std::string>();
      EXPECT_NE(text.find(c.error_mentions), std::string::npos) << c.args << " -> " << text;
      // The error must name the command as well as the argument.
      EXPECT_NE(text.find("notify"), std::string::npos) << text;
      EXPECT_TRUE(shell.fake().notifications.empty()) << c.args;
    } else {
      ASSERT_EQ(shell.fake().notifications.size(), 1u) << c.args;
    }
  }
}

// Checks that text outside ASCII arrives unchanged, then that the service's own error text becomes
// the rejection.
TEST(NotifyTest, HandsTitleAndBodyOverAndReportsTheServicesError) {
  auto shell = Shell::make();
  auto a = shell.call("notify", nlohmann::json{{"title", "Hello"}, {"body", "سلام"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  ASSERT_EQ(shell.fake().notifications.size(), 1u);
  EXPECT_EQ(shell.fake().notifications[0].title, "Hello");
  EXPECT_EQ(shell.fake().notifications[0].body, "سلام");
  EXPECT_EQ(shell.fake().notifications[0].app_name, "example.zelmo-apps.chat");

  shell.fake().notify_failure = "no session bus";
  auto failed = shell.call("notify", nlohmann::json{{"title", "t"}, {"body", "b"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no session bus");
}

}  // namespace
}  // namespace zelmo
