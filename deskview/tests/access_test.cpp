/*
 * Checks who may call what, from label patterns and single grants up to whole calls through the
 * bridge. The first half runs Pattern, CommandGrant and check_call directly, mostly on the table
 * from test_table(). BridgeRouteTest builds an app around that same table, posts JSON bodies to
 * the fake backend's bridge_server and keeps the answer, so verdicts of the table tests return
 * there as reply texts. build() has to run before call(), which reads the bridge key out of the
 * built app. The last tests cover the key, message parsing and the judging of origins.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <tuple>

#include "core/app_state.hpp"
#include "core/check.hpp"
#include "deskview/access.hpp"
#include "deskview/app.hpp"
#include "fake/fake_backend.hpp"

namespace deskview {
namespace {

struct PatternCase {
  const char* pattern;
  const char* label;
  bool matches;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, Matches) {
  const auto& c = GetParam();
  auto p = Pattern::compile(c.pattern);
  // A pattern that failed to compile has no value to match with, so the case stops here instead of
  // going on to p->matches.
  ASSERT_TRUE(p.ok()) << c.pattern;
  EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
}

// A pattern has to cover the whole label and is case-sensitive. "*" also takes nothing, so "m*n"
// matches "mn", while "?" takes exactly one character, so "m?in" rejects "min". With "a*b*c" the
// stars take X and Y of "aXbYc"; "aXbY" fails because no c is left for the end. "!" negates a
// class, and a "]" placed first in a class is an ordinary member, which is why "[]]x" matches
// "]x".
INSTANTIATE_TEST_SUITE_P(Table, PatternTest, ::testing::Values(
    PatternCase{"main", "main", true}, PatternCase{"main", "Main", false}, PatternCase{"main", "main2", false},
    PatternCase{"main", "mai", false}, PatternCase{"main", "", false},
    PatternCase{"*", "", true}, PatternCase{"*", "anything", true},
    PatternCase{"ma*", "main", true}, PatternCase{"ma*", "xmain", false},
    PatternCase{"*in", "main", true}, PatternCase{"m*n", "mn", true}, PatternCase{"m*n", "mainx", false},
    PatternCase{"m?in", "main", true}, PatternCase{"m?in", "min", false},
    PatternCase{"[mn]ain", "nain", true}, PatternCase{"[mn]ain", "main", true}, PatternCase{"[mn]ain", "Main", false},
    PatternCase{"[!m]ain", "main", false}, PatternCase{"[!m]ain", "rain", true},
    PatternCase{"w[0-9]", "w7", true}, PatternCase{"w[0-9]", "wa", false},
    PatternCase{"a*b*c", "aXbYc", true}, PatternCase{"a*b*c", "aXbY", false},
    PatternCase{"[]]x", "]x", true}));

// The parameterised cases register as Table/PatternTest, so a plain TEST can use the bare suite
// name beside them. An open bracket without its end is an error, not literal text.
TEST(PatternTest, UnterminatedClassDoesNotCompile) {
  EXPECT_FALSE(Pattern::compile("ma[in").ok());
  EXPECT_FALSE(Pattern::compile("[").ok());
}

// Leaves the webview patterns empty, so a call is admitted through its window label alone.
CommandGrant local_main_grant() {
  CommandGrant g;
  g.origin = PageOrigin::Kind::local;
  g.windows.push_back(Pattern::compile("main").value());
  return g;
}

// The catalog is empty and app_commands_need_grant keeps its default. "plugin:log|log" carries two
// equal grants so that a test can count what check_call hands back. Commands such as
// "plugin:shell|execute" are left out on purpose of the refusal cases: adding them here would turn
// those cases around.
AccessTable test_table() {
  ResolvedAccess r;
  r.allowed["plugin:window|close"] = {local_main_grant()};
  r.allowed["plugin:shell|open"] = {local_main_grant()};
  r.allowed["plugin:log|log"] = {local_main_grant(), local_main_grant()};
  r.allowed["plugin:opener|open_url"] = {local_main_grant()};
  return AccessTable(CatalogTable{}, std::move(r));
}

// CheckCase stores the addresses of these two, so they need to live as long as the registered
// cases do.
const PageOrigin local{PageOrigin::Kind::local, "deskview://localhost"};
const PageOrigin remote{PageOrigin::Kind::remote, "https://chat.zelmo-apps.example"};

using Route = detail::CheckOutcome::Route;

struct CheckCase {
  const char* key;
  const char* window;
  const PageOrigin* origin;
  Route route;
  const char* error;  // for refused
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

// One table serves all cases, which works because it is const and no case can leave a trace for
// the next. The window label is passed as the webview label too, as for a window with a single
// webview of the same name.
TEST_P(CheckTest, Outcome) {
  static const AccessTable table = test_table();
  const auto& c = GetParam();
  auto out = detail::check_call(table, c.key, c.window, c.window, *c.origin);
  EXPECT_EQ(out.route, c.route) << c.key << " from " << c.origin->url << " in " << c.window;
  // The error text is compared for refusals only; the other routes leave it unjudged.
  if (c.route == Route::refused) {
    EXPECT_EQ(out.error, c.error);
  }
}

// Case matters in both halves of a key, with different results. "plugin:LOG|log" still has the
// plugin prefix, finds no entry in the table and is refused. "Plugin:log|log" lacks the exact
// prefix, so it counts as one of the program's own commands and goes to the command handler when
// the page is local. An own command is not looked up here either: "no_such_command" passes, and it
// is left to the handler to know it.
INSTANTIATE_TEST_SUITE_P(Table, CheckTest, ::testing::Values(
    // The program's own commands pass from local pages in any window, never from remote ones.
    CheckCase{"toggle_fullscreen_cmd", "main", &local, Route::command_handler, ""},
    CheckCase{"toggle_fullscreen_cmd", "main2", &local, Route::command_handler, ""},
    CheckCase{"toggle_fullscreen_cmd", "Main", &local, Route::command_handler, ""},
    CheckCase{"toggle_fullscreen_cmd", "Main", &remote, Route::refused, "Command toggle_fullscreen_cmd not allowed by ACL"},
    CheckCase{"toggle_fullscreen_cmd", "main", &remote, Route::refused, "Command toggle_fullscreen_cmd not allowed by ACL"},
    CheckCase{"no_such_command", "main", &local, Route::command_handler, ""},
    CheckCase{"no_such_command", "main", &remote, Route::refused, "Command no_such_command not allowed by ACL"},
    // Granted plugin commands pass only from local pages in the window "main".
    CheckCase{"plugin:window|close", "main", &local, Route::plugin, ""},
    CheckCase{"plugin:window|close", "Main", &local, Route::refused, "Command plugin:window|close not allowed by ACL"},
    CheckCase{"plugin:window|close", "main2", &local, Route::refused, "Command plugin:window|close not allowed by ACL"},
    CheckCase{"plugin:window|close", "main", &remote, Route::refused, "Command plugin:window|close not allowed by ACL"},
    CheckCase{"plugin:window|Close", "main", &local, Route::refused, "Command plugin:window|Close not allowed by ACL"},
    CheckCase{"plugin:window|maximize", "main", &local, Route::refused, "Command plugin:window|maximize not allowed by ACL"},
    CheckCase{"plugin:shell|execute", "main", &local, Route::refused, "Command plugin:shell|execute not allowed by ACL"},
    CheckCase{"plugin:autostart|enable", "main", &local, Route::refused, "Command plugin:autostart|enable not allowed by ACL"},
    CheckCase{"plugin:notification|notify", "main", &remote, Route::refused, "Command plugin:notification|notify not allowed by ACL"},
    // The channel-data command passes the table from any page.
    // A plugin that no one registered is still judged by the table first.
    CheckCase{"plugin:log|log", "main", &local, Route::plugin, ""},
    CheckCase{"plugin:log|log", "main", &remote, Route::refused, "Command plugin:log|log not allowed by ACL"},
    CheckCase{"plugin:LOG|log", "main", &local, Route::refused, "Command plugin:LOG|log not allowed by ACL"},
    CheckCase{"Plugin:log|log", "main", &local, Route::command_handler, ""},
    CheckCase{"Plugin:log|log", "main", &remote, Route::refused, "Command Plugin:log|log not allowed by ACL"},
    // The channel-data command passes the table from any page.
    CheckCase{"deskview_fetch_channel_data", "main", &local, Route::channel_data, ""},
    CheckCase{"deskview_fetch_channel_data", "other", &local, Route::channel_data, ""},
    CheckCase{"deskview_fetch_channel_data", "main", &remote, Route::channel_data, ""}));

// Both grants of the entry have to come back, not just the first that admits the call.
TEST(CheckTest, SplitsPluginKeyAndKeepsGrants) {
  const AccessTable table = test_table();
  auto out = detail::check_call(table, "plugin:log|log", "main", "main", local);
  ASSERT_EQ(out.route, Route::plugin);
  EXPECT_EQ(out.plugin, "log");
  EXPECT_EQ(out.command, "log");
  EXPECT_EQ(out.grants.size(), 2u);
}

// The table is asked for the key as a whole, while the plugin and command names are cut from it.
// "plugin:a|b|c" gives "a" and "b" and drops "c"; "plugin:a" has no bar and gives an empty
// command; "plugin:|b" gives an empty plugin. None of these shapes is refused by the split itself.
TEST(CheckTest, PluginKeySplitsAtTheFirstBarAndTheCommandEndsAtTheNext) {
  ResolvedAccess r;
  for (const char* key : {"plugin:a|b|c", "plugin:a", "plugin:|b"}) r.allowed[key] = {local_main_grant()};
  AccessTable table(CatalogTable{}, std::move(r));
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"plugin:a|b|c", "a", "b"}, {"plugin:a", "a", ""}, {"plugin:|b", "", "b"}};
  for (const auto& [key, plugin, command] : cases) {
    auto out = detail::check_call(table, key, "main", "main", local);
    ASSERT_EQ(out.route, Route::plugin) << key;
    EXPECT_EQ(out.plugin, plugin) << key;
    EXPECT_EQ(out.command, command) << key;
  }
}

// Window and webview patterns are alternatives: with no window pattern at all, a matching webview
// is enough. The second check swaps the labels to show that a webview pattern is not tried on the
// window label, and the third that the origin must fit as well.
TEST(CheckTest, AWebviewPatternAloneAdmits) {
  CommandGrant g;
  g.origin = PageOrigin::Kind::local;
  g.webviews.push_back(Pattern::compile("view-?").value());
  EXPECT_TRUE(g.admits(local, "other", "view-1"));
  EXPECT_FALSE(g.admits(local, "view-1", "other"));
  EXPECT_FALSE(g.admits(remote, "other", "view-1"));
}

// The same grant sits in both tables, so the allowed entry would admit this call if the denied one
// were not decisive.
TEST(CheckTest, DeniedTableWinsOverAllowed) {
  ResolvedAccess r;
  r.allowed["plugin:window|close"] = {local_main_grant()};
  r.denied["plugin:window|close"] = {local_main_grant()};
  AccessTable table(CatalogTable{}, std::move(r));
  EXPECT_EQ(detail::check_call(table, "plugin:window|close", "main", "main", local).route, Route::refused);
}

// With the flag set, own commands follow the same table as plugin commands: the granted one passes
// in "main", while an ungranted command and the granted one in another window are both refused.
TEST(CheckTest, ApplicationCommandFlagRequiresGrantsForOwnCommands) {
  ResolvedAccess r;
  r.app_commands_need_grant = true;
  r.allowed["zoom_in_cmd"] = {local_main_grant()};
  AccessTable table(CatalogTable{}, std::move(r));
  EXPECT_EQ(detail::check_call(table, "zoom_in_cmd", "main", "main", local).route, Route::command_handler);
  EXPECT_EQ(detail::check_call(table, "zoom_out_cmd", "main", "main", local).route, Route::refused);
  EXPECT_EQ(detail::check_call(table, "zoom_in_cmd", "other", "other", local).route, Route::refused);
}

TEST(CheckTest, RemoteGrantAdmitsOnlyMatchingUrl) {
  CommandGrant g;
  g.origin = PageOrigin::Kind::remote;
  g.remote_url = Pattern::compile("https://trusted.example/*").value();
  // Matches every window, so the outcomes below hang on the origin alone. The last one has a
  // matching URL but a local kind, and is still not admitted.
  g.windows.push_back(Pattern::compile("*").value());
  EXPECT_TRUE(g.admits({PageOrigin::Kind::remote, "https://trusted.example/a"}, "main", "main"));
  EXPECT_FALSE(g.admits({PageOrigin::Kind::remote, "https://evil.example/a"}, "main", "main"));
  EXPECT_FALSE(g.admits({PageOrigin::Kind::local, "https://trusted.example/a"}, "main", "main"));
}

// Calls as the transport delivers them, through the whole path of the
// bridge on the in-memory backend.
class BridgeRouteTest : public ::testing::Test {
 protected:
  // finished tells an answer that never came from one that came with status 0 and no text.
  struct Answer {
    bool finished = false;
    int status = 0;
    std::string body;
  };

  // An ASSERT needs a void function and leaves only that function. If the build fails, app_ stays
  // empty and the test body still goes on to its next line. An empty handler is not registered,
  // which leaves the builder without one.
  void build(CommandHandler handler) {
    Context context;
    context.config.identifier = "test.deskview.access";
    context.access = std::make_unique<AccessTable>(test_table());
    Builder builder;
    if (handler) builder.invoke_handler(std::move(handler));
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built.ok());
    app_.emplace(std::move(built.value()));
  }

  // The callback shares ownership of the answer, so it stays valid even if the backend keeps it
  // after this method has returned. The caller gets a copy made right after delivery, and an
  // answer given later would not show in it; tests therefore check finished first.
  Answer send(const std::string& body, const std::string& origin = "deskview://localhost") {
    auto answer = std::make_shared<Answer>();
    detail::BridgeRequest request;
    request.origin = origin;
    request.webview_label = "main";
    request.body = body;
    request.finish = [answer](int status, std::string text) {
      EXPECT_FALSE(answer->finished) << "finished twice";
      answer->finished = true;
      answer->status = status;
      answer->body = std::move(text);
    };
    fake::current().bridge_server(std::move(request));
    return *answer;
  }

  // Adds the key of the running app, so a call made this way gets past the key check and is judged
  // by origin and table.
  Answer call(const std::string& cmd, const std::string& origin = "deskview://localhost") {
    return send(nlohmann::json{{"key", app_->handle().state().bridge_key}, {"cmd", cmd}, {"args", {}}}.dump(), origin);
  }

  static nlohmann::json reply(const Answer& a) { return nlohmann::json::parse(a.body); }

  std::optional<App> app_;
};

TEST_F(BridgeRouteTest, UnknownTargetsGetTheirNotFoundTexts) {
  build([](Invoke& call) {
    if (call.command != "known") return false;
    call.responder.resolve(42);
    return true;
  });
  // The order of the checks shows in the texts. "plugin:log|log" is granted, passes the table and
  // then fails because no such plugin is registered. "plugin:shell|execute" has no grant and ends
  // at the table, before anyone looks for a plugin. "unknown_cmd" passes the table as an own
  // command and gets its text after the handler returned false.
  const std::tuple<const char*, bool, nlohmann::json> cases[] = {
      {"known", true, 42},
      {"unknown_cmd", false, "Command unknown_cmd not found"},
      {"plugin:log|log", false, "plugin log not found"},
      {"plugin:window|close", false, "plugin window not found"},
      {"plugin:shell|execute", false, "Command plugin:shell|execute not allowed by ACL"},
  };
  for (const auto& [cmd, ok, value] : cases) {
    auto a = call(cmd);
    ASSERT_TRUE(a.finished) << cmd;
    // A refused or unknown command is still a delivered answer: the failure is told by "ok" in the
    // body, not by the status.
    EXPECT_EQ(a.status, 200) << cmd;
    EXPECT_EQ(reply(a), (nlohmann::json{{"ok", ok}, {"value", value}})) << cmd;
  }
}

TEST_F(BridgeRouteTest, RemotePagesNeverReachTheHandler) {
  int calls = 0;
  build([&calls](Invoke& call) {
    ++calls;
    call.responder.resolve(nullptr);
    return true;
  });
  for (const char* origin : {"https://chat.zelmo-apps.example", "null", "", "deskview://localhost.evil.example"}) {
    auto a = call("toggle_fullscreen_cmd", origin);
    EXPECT_EQ(reply(a).at("value"), "Command toggle_fullscreen_cmd not allowed by ACL") << origin;
  }
  EXPECT_EQ(calls, 0);
  // The same command from the default local origin does reach the handler, which shows that the
  // zero above comes from the origin and not from a handler that was never connected.
  EXPECT_EQ(reply(call("toggle_fullscreen_cmd")).at("ok"), true);
  EXPECT_EQ(calls, 1);
}

TEST_F(BridgeRouteTest, AHandlerThatDropsTheCallStillAnswersOnce) {
  build([](Invoke& call) {
    // Returning true claims the call, yet the moved responder dies with this local. The page would
    // wait forever if that did not produce an answer, so a failure is expected; send() also
    // reports a second one.
    Responder taken = std::move(call.responder);
    return true;  // and drops it unanswered
  });
  auto a = call("anything");
  ASSERT_TRUE(a.finished);
  EXPECT_EQ(reply(a).at("ok"), false);
}

TEST_F(BridgeRouteTest, CallsWithoutThisRunsKeyAreDroppedUnanswered) {
  int calls = 0;
  build([&calls](Invoke& call) {
    ++calls;
    call.responder.resolve(nullptr);
    return true;
  });
  const std::string key = app_->handle().state().bridge_key;
  ASSERT_EQ(key.size(), 64u);
  std::string near = key;
  // Changes the last character to one it surely was not, keeping the length at 64. A comparison
  // that stops early or looks only at the length would accept it.
  near.back() = near.back() == 'a' ? 'b' : 'a';
  // The cut key of 63 characters catches a comparison that accepts a prefix. The body that is not
  // JSON is expected to end the same way as a wrong key.
  for (const std::string& body : {nlohmann::json{{"cmd", "zoom_in_cmd"}}.dump(),
                                  nlohmann::json{{"key", near}, {"cmd", "zoom_in_cmd"}}.dump(),
                                  nlohmann::json{{"key", key.substr(0, 63)}, {"cmd", "zoom_in_cmd"}}.dump(),
                                  nlohmann::json{{"key", ""}, {"cmd", "zoom_in_cmd"}}.dump(), std::string("not json")}) {
    ::testing::internal::CaptureStderr();
    auto a = send(body);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The request itself is completed, since the transport has to be released, but with a status
    // other than 200 and no text that a page could read as a reply.
    EXPECT_TRUE(a.finished) << body;
    EXPECT_NE(a.status, 200) << body;
    EXPECT_TRUE(a.body.empty()) << body;
    EXPECT_NE(err.find("does not carry this run's key"), std::string::npos) << body;
  }
  EXPECT_EQ(calls, 0);
}

TEST(BridgeKeyTest, EachRunDrawsAFreshKey) {
  std::set<std::string> keys;
  // All four keys must differ, as a set keeps equal ones only once.
  for (int i = 0; i < 4; ++i) {
    auto built = Builder().build(Context{});
    ASSERT_TRUE(built.ok());
    keys.insert(built->handle().state().bridge_key);
  }
  EXPECT_EQ(keys.size(), 4u);
}

TEST(BridgeMessageTest, ParsesOnlyWellFormedMessages) {
  EXPECT_FALSE(detail::parse_bridge_message("").has_value());
  EXPECT_FALSE(detail::parse_bridge_message("not json").has_value());
  EXPECT_FALSE(detail::parse_bridge_message("[]").has_value());
  // From here on the JSON is valid but the shape is wrong: no key, a key that is not a string, and
  // raw data that is not a string.
  EXPECT_FALSE(detail::parse_bridge_message(R"({"cmd":"x"})").has_value());
  EXPECT_FALSE(detail::parse_bridge_message(R"({"key":1,"cmd":"x"})").has_value());
  EXPECT_FALSE(detail::parse_bridge_message(R"({"key":"k","cmd":"x","raw":5})").has_value());
  auto m = detail::parse_bridge_message(R"({"key":"k","cmd":"notify","args":{"title":"t"}})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->key, "k");
  EXPECT_EQ(m->command, "notify");
  EXPECT_EQ(std::get<nlohmann::json>(m->body).at("title"), "t");
  auto raw = detail::parse_bridge_message(R"({"key":"k","cmd":"c","raw":"AAEC"})");
  ASSERT_TRUE(raw.has_value());
  // Raw data travels as base64, so "AAEC" comes out as the bytes 0, 1, 2 and fills the byte
  // alternative of body, where "args" fills the JSON one. The inner parentheses keep the macro
  // from splitting at the commas in the braces.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw->body), (std::vector<std::uint8_t>{0, 1, 2}));
}

// The host is compared without regard to case, but a port, a longer host or another scheme makes
// the origin remote. Text that is no URL, such as "null", also ends up remote and not as an error.
TEST(OriginTest, OnlyTheFrameworksOwnOriginIsLocal) {
  struct Case { const char* origin; PageOrigin::Kind kind; };
  const Case cases[] = {
      {"deskview://localhost", PageOrigin::Kind::local},
      {"deskview://LOCALHOST", PageOrigin::Kind::local},
      {"deskview://localhost:8080", PageOrigin::Kind::remote},
      {"deskview://localhost.evil.example", PageOrigin::Kind::remote},
      {"deskview://evil", PageOrigin::Kind::remote},
      {"deskview-ipc://localhost", PageOrigin::Kind::remote},
      {"https://localhost", PageOrigin::Kind::remote},
      {"http://deskview.localhost", PageOrigin::Kind::remote},
      {"https://chat.zelmo-apps.example", PageOrigin::Kind::remote},
      {"null", PageOrigin::Kind::remote},
      {"", PageOrigin::Kind::remote},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::judge_origin(c.origin).kind, c.kind) << c.origin;
}

}  // namespace
}  // namespace deskview
