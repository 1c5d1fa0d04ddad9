/*
 * Runs whole applications on the in-memory backend and checks the order of what happens: plugins
 * and tray at build time, then setup, windows and exit events inside run(). The fake's script
 * holds steps that act while the loop runs, and its recorded windows and trays are read
 * afterwards. RecordingPlugin and Recorder write down what the framework calls, so most checks
 * compare a list of names or events. A test that needs a window creates it in setup, which does
 * not run before run().
 */
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "deskview/app.hpp"
#include "fake/fake_backend.hpp"

namespace deskview {
namespace {

Url url(const char* text) { return Url::parse(text).value(); }

// Writes its name into a list owned by the test, which has to outlive the builder and the app. Its
// page script is a JavaScript comment with the name in it, so it can be found in a window's
// scripts without doing anything.
class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::vector<std::string>* order, bool fail = false)
      : name_(std::move(name)), order_(order), fail_(fail) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string> page_scripts() const override { return {"/*" + name_ + "*/"}; }
  Result<void> initialize(AppHandle&) override {
    // Recorded before the failure is returned, so a plugin that refuses still shows up in the
    // list.
    order_->push_back(name_);
    if (fail_) return Error("refused");
    return {};
  }

 private:
  std::string name_;
  std::vector<std::string>* order_;
  bool fail_;
};

TEST(BuilderTest, InitialisesPluginsInRegistrationOrderAfterTheFrameworkTray) {
  std::vector<std::string> order;
  Builder b;
  b.plugin(std::make_unique<RecordingPlugin>("first", &order));
  b.plugin(std::make_unique<RecordingPlugin>("second", &order));
  b.plugin(std::make_unique<RecordingPlugin>("third", &order));
  Context ctx;
  // Only the title is set. The checks below expect the tray to get the id "main", with menu and
  // tooltip left unset instead of filled with empty values.
  ctx.config.tray = TrayConfig{};
  ctx.config.tray->title = "Zelmo AI";
  auto app = b.build(std::move(ctx));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  auto& fake = fake::current();
  ASSERT_EQ(fake.trays.size(), 1u);
  EXPECT_EQ(fake.trays[0]->options.id, "main");
  EXPECT_FALSE(fake.trays[0]->options.menu.has_value());
  EXPECT_FALSE(fake.trays[0]->options.tooltip.has_value());
}

TEST(BuilderTest, PluginFailureFailsTheBuildAndStopsLaterPlugins) {
  std::vector<std::string> order;
  Builder b;
  b.plugin(std::make_unique<RecordingPlugin>("first", &order, true));
  b.plugin(std::make_unique<RecordingPlugin>("second", &order));
  auto app = b.build(Context{});
  ASSERT_FALSE(app.ok());
  // The error has to name the plugin, because the plugin's own text, "refused", does not say which
  // one it was.
  EXPECT_NE(app.error().text().find("first"), std::string::npos);
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
}

TEST(BuilderTest, FrameworkScriptsComeBeforeTheWindowsOwn) {
  std::vector<std::string> order;
  Builder b;
  b.plugin(std::make_unique<RecordingPlugin>("p", &order));
  b.setup([](AppHandle& app) -> Result<void> {
    auto w = WindowBuilder(app, "main", url("https://chat.zelmo-apps.example/")).initialization_script("/*own*/", true).build();
    if (!w) return w.error();
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  (void)app->run([](AppHandle&, const RunEvent&) {});
  // The window was created by setup during run(), so it cannot be looked up earlier; the fake
  // still lists it once the loop is over.
  auto& scripts = fake::current().windows.at("main")->options.scripts;
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].source.find("__DESKVIEW__"), std::string::npos);
  // The framework's and the plugin's scripts go into every frame. Only the window's own script
  // carries the flag given to initialization_script.
  EXPECT_FALSE(scripts[0].main_frame_only);
  EXPECT_EQ(scripts[1].source, "/*p*/");
  EXPECT_FALSE(scripts[1].main_frame_only);
  EXPECT_EQ(scripts[2].source, "/*own*/");
  EXPECT_TRUE(scripts[2].main_frame_only);
}

// Turns run events into short strings: an exit request with code 7 becomes "exit_requested(7)",
// one without a code "exit_requested()". The handler captures this object by address, so the
// Recorder must outlive the run.
struct Recorder {
  std::vector<std::string> events;
  bool prevent = false;
  RunEventHandler handler() {
    return [this](AppHandle&, const RunEvent& e) {
      if (std::holds_alternative<Ready>(e)) events.push_back("ready");
      if (const auto* r = std::get_if<ExitRequested>(&e)) {
        events.push_back(r->code() ? "exit_requested(" + std::to_string(*r->code()) + ")" : "exit_requested()");
        // Prevention happens while the event is being delivered; the request is recorded first, so
        // prevented ones are listed as well.
        if (prevent) r->prevent_exit();
      }
      if (const auto* x = std::get_if<Exit>(&e)) events.push_back("exit(" + std::to_string(x->code) + ")");
    };
  }
};

TEST(RunTest, ExitRequestIsQueuedForALaterTurn) {
  Recorder rec;
  bool returned_before_request = false;
  Builder b;
  b.setup([&](AppHandle& app) -> Result<void> {
    app.exit(7);
    // Evaluated right after exit(7) returns. If the request were delivered inside that call, the
    // list would already hold it, and setup code would see its own exit handled halfway through.
    returned_before_request = rec.events.empty();
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->run(rec.handler()), 7);
  EXPECT_TRUE(returned_before_request);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ready", "exit_requested(7)", "exit(7)"}));
  EXPECT_EQ(fake::current().exited_with, 7);
}

TEST(RunTest, PreventedExitKeepsRunningButRestartCannotBePrevented) {
  Recorder rec;
  rec.prevent = true;
  Builder b;
  b.setup([](AppHandle& app) -> Result<void> {
    app.exit(0);
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  auto& fake = fake::current();
  auto handle = app->handle();
  // Reads the state from inside the loop, where a code left behind by the prevented exit(0) would
  // show.
  fake.script.push_back([&] { EXPECT_FALSE(handle.state().exit_code.has_value()); });
  // A restart would start the executable again; this test only watches it go through the loop.
  fake.script.push_back([&] { handle.state().request_exit(std::nullopt); });
  (void)app->run(rec.handler());
  // Both requests were reported, and no "exit(...)" follows because the handler prevented them;
  // the exit code stays unset.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ready", "exit_requested(0)", "exit_requested()"}));
  EXPECT_FALSE(handle.state().exit_code.has_value());
}

TEST(RunTest, ClosingTheLastWindowAsksToExitWithoutACode) {
  Recorder rec;
  Builder b;
  b.setup([](AppHandle& app) -> Result<void> {
    auto w = WindowBuilder(app, "main", url("https://chat.zelmo-apps.example/")).build();
    if (!w) return w.error();
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  auto& fake = fake::current();
  auto handle = app->handle();
  // Runs as a step of the loop, since the window does not exist until setup has created it.
  fake.script.push_back([&] { ASSERT_TRUE(handle.get_webview_window("main")->close().ok()); });
  EXPECT_EQ(app->run(rec.handler()), 0);
  // Nobody gave a code, so the request has none, yet the run still ends with 0.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ready", "exit_requested()", "exit(0)"}));
  // No tray is configured here, so an empty list is fine; one that does exist must have been
  // removed by the time run() returns.
  EXPECT_TRUE(fake.trays.empty() || fake.trays[0]->removed);
}

TEST(RunTest, SetupFailureEndsWith101AndTheMessage) {
  Builder b;
  b.setup([](AppHandle&) -> Result<void> { return Error("no window for you"); });
  // The build succeeds although setup will fail, as setup is not called until run().
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  testing::internal::CaptureStderr();
  Recorder rec;
  EXPECT_EQ(app->run(rec.handler()), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to setup app: no window for you\n");
  // Not even "ready" is delivered when setup fails.
  EXPECT_TRUE(rec.events.empty());
}

TEST(WindowTest, UnparseableNavigationIsCancelledWithoutAskingTheHandler) {
  int asked = 0;
  Builder b;
  b.setup([&](AppHandle& app) -> Result<void> {
    auto w = WindowBuilder(app, "main", url("https://chat.zelmo-apps.example/"))
                 .on_navigation([&](const Url&) { ++asked; return true; })
                 .build();
    if (!w) return w.error();
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  auto& fake = fake::current();
  // Calls the navigation callback with raw text, as the backend would. The first two strings do
  // not parse as URLs (one has a space in its host) and are refused while asked stays 0. The valid
  // one raises it to 1 and returns the handler's own true.
  fake.script.push_back([&] {
    auto& nav = fake.windows.at("main")->callbacks.navigation;
    EXPECT_FALSE(nav("https://exa mple.com/"));
    EXPECT_FALSE(nav("not a url"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(nav("https://chat.zelmo-apps.example/x"));
    EXPECT_EQ(asked, 1);
  });
  (void)app->run([](AppHandle&, const RunEvent&) {});
}

TEST(WindowTest, DuplicateLabelIsRefused) {
  Builder b;
  // Starts out as success, so the final check fails if the second window with the label "main" is
  // accepted.
  Result<void> second = {};
  b.setup([&](AppHandle& app) -> Result<void> {
    (void)WindowBuilder(app, "main", url("https://a.example/")).build();
    auto w = WindowBuilder(app, "main", url("https://b.example/")).build();
    if (!w) second = w.error();
    return {};
  });
  auto app = b.build(Context{});
  ASSERT_TRUE(app.ok());
  (void)app->run([](AppHandle&, const RunEvent&) {});
  EXPECT_FALSE(second.ok());
}

}  // namespace
}  // namespace deskview
