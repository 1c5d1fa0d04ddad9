/*
 * Drives the notification plugin through page calls and through its native builder, and compares
 * what reaches the fake backend with what was asked. A page call goes through TestApp::call, the
 * access table and the plugin, and ends as an entry in the backend's notifications list or as an
 * error text in the answer. Failures are injected by setting notify_failure on the backend before
 * the call. The last test needs no application: it checks the page script template and the script
 * a plugin is constructed with.
 */
#include <gtest/gtest.h>

#include <set>

#include "call_helper.hpp"
#include "notification/notification.hpp"

namespace deskview::test {
namespace {

using plugins::Notification;
using plugins::NotificationBuilder;

std::vector<std::unique_ptr<Plugin>> notification_plugin() {
  return plugins_of<Notification>(std::string("/* page script */"));
}

ResolvedAccess notification_access() {
  // The made-up command "other" is granted too, so that its refusal comes from the plugin's own
  // command lookup and not from the access check.
  return allow_local({"plugin:notification|notify", "plugin:notification|is_permission_granted",
                      "plugin:notification|request_permission", "plugin:notification|permission_state",
                      "plugin:notification|other"});
}

TEST(NotificationPlugin, NotifyCarriesTheIdentifierAndTheTextsAsGiven) {
  struct Case {
    nlohmann::json options;
    std::string title, body;
  };
  // A missing body and a null body both have to arrive as an empty string, and an empty title is
  // accepted. Spaces, line breaks and non-ASCII text must come through unchanged.
  const Case cases[] = {
      {{{"title", "New message"}, {"body", "Ana: see you at 5"}}, "New message", "Ana: see you at 5"},
      {{{"title", "Only a title"}}, "Only a title", ""},
      {{{"title", "Null body"}, {"body", nullptr}}, "Null body", ""},
      {{{"title", ""}, {"body", ""}}, "", ""},
      {{{"title", "  spaced  "}, {"body", "line 1\nline 2 \u00e9\u4e2d"}}, "  spaced  ", "line 1\nline 2 \u00e9\u4e2d"},
  };
  for (const auto& c : cases) {
    // Each case gets its own application, so the count of one below belongs to this call alone.
    TestApp app(notification_plugin(), notification_access());
    auto answer = app.call("plugin:notification|notify", {{"options", c.options}});
    SCOPED_TRACE(c.options.dump());
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_EQ(app.backend().notifications.size(), 1u);
    const auto& n = app.backend().notifications[0];
    EXPECT_EQ(n.app_name, identifier);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.body, c.body);
  }
}

TEST(NotificationPlugin, NotifyRefusesMalformedOptions) {
  // In order: no options at all, options that are not an object, a title that is not a string, and
  // a body that is an array. Each must fail while the arguments are read, before anything is
  // handed to the backend.
  const nlohmann::json bad[] = {
      nlohmann::json::object(),
      {{"options", "title"}},
      {{"options", {{"title", 5}}}},
      {{"options", {{"title", "t"}, {"body", {1, 2}}}}},
  };
  TestApp app(notification_plugin(), notification_access());
  for (const auto& args : bad) {
    auto answer = app.call("plugin:notification|notify", args);
    EXPECT_FALSE(answer.ok) << args.dump();
    EXPECT_NE(answer.value.get<std::string>().find("invalid args"), std::string::npos) << answer.value;
  }
  EXPECT_TRUE(app.backend().notifications.empty());
}

TEST(NotificationPlugin, BuilderDrawsARandomIdAtCreationAndShowsIt) {
  TestApp app(notification_plugin(), notification_access());
  // The set drops repeats, so its final size shows whether all ids differed. Eight draws form 28
  // pairs, which puts an accidental repeat at about one in 150 million runs.
  std::set<std::int32_t> ids;
  for (int i = 0; i < 8; ++i) {
    NotificationBuilder b = Notification::builder(app.handle());
    const std::int32_t id = b.id();
    EXPECT_TRUE(b.title().empty());
    EXPECT_TRUE(b.body().empty());
    ASSERT_TRUE(b.title("t" + std::to_string(i)).body("").show().ok());
    // Showing must not draw a new id: the caller may have noted the one read before show().
    EXPECT_EQ(b.id(), id);
    ASSERT_EQ(app.backend().notifications.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(app.backend().notifications.back().id, id);
    EXPECT_EQ(app.backend().notifications.back().title, "t" + std::to_string(i));
    EXPECT_EQ(app.backend().notifications.back().app_name, identifier);
    ids.insert(id);
  }
  // Eight draws from 2^32 values: a repeat means the ids are not random.
  EXPECT_EQ(ids.size(), 8u);
  app.backend().drain();  // the backend's later report of success
}

TEST(NotificationPlugin, HandOverFailureIsReturnedAndReachesThePage) {
  TestApp app(notification_plugin(), notification_access());
  // Set before both attempts, so the native builder and the page call meet the same failure and
  // must both pass its text on unaltered.
  app.backend().notify_failure = "no session bus";
  auto shown = Notification::builder(app.handle()).title("x").show();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().text(), "no session bus");
  auto answer = app.call("plugin:notification|notify", {{"options", {{"title", "x"}}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "no session bus");
}

TEST(NotificationPlugin, PermissionIsAlwaysGranted) {
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"plugin:notification|is_permission_granted", true},
      {"plugin:notification|request_permission", "granted"},
      {"plugin:notification|permission_state", "granted"},
  };
  TestApp app(notification_plugin(), notification_access());
  for (const auto& [cmd, expected] : cases) {
    // The empty braces make a null JSON value, so these commands have to answer without an
    // arguments object.
    auto answer = app.call(cmd, {});
    EXPECT_TRUE(answer.ok) << cmd;
    EXPECT_EQ(answer.value, expected) << cmd;
  }
  EXPECT_EQ(app.call("plugin:notification|other", {}).value, "Command other not found");
  EXPECT_TRUE(app.backend().notifications.empty());
}

TEST(NotificationPlugin, PageScriptTemplateHasOnePlaceholderAndTheProgramsTextIsUsed) {
  const std::string_view tpl = Notification::page_script_template();
  const auto first = tpl.find(Notification::platform_placeholder);
  ASSERT_NE(first, std::string_view::npos);
  // Searching again from one past the first hit finds any second occurrence. A program that
  // replaces only the first would leave that one in the page script.
  EXPECT_EQ(tpl.find(Notification::platform_placeholder, first + 1), std::string_view::npos);

  std::string script(tpl);
  script.replace(first, Notification::platform_placeholder.size(), "true");
  Notification plugin(script);
  EXPECT_EQ(plugin.page_scripts(), std::vector<std::string>{script});
  EXPECT_EQ(plugin.name(), "notification");
}

}  // namespace
}  // namespace deskview::test
