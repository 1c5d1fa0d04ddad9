#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/check.hpp"
#include "deskview/access.hpp"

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
  ASSERT_TRUE(p.ok()) << c.pattern;
  EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
}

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

TEST(PatternTest, UnterminatedClassDoesNotCompile) {
  EXPECT_FALSE(Pattern::compile("ma[in").ok());
  EXPECT_FALSE(Pattern::compile("[").ok());
}

CommandGrant local_main_grant() {
  CommandGrant g;
  g.origin = PageOrigin::Kind::local;
  g.windows.push_back(Pattern::compile("main").value());
  return g;
}

AccessTable test_table() {
  ResolvedAccess r;
  r.allowed["plugin:window|close"] = {local_main_grant()};
  r.allowed["plugin:shell|open"] = {local_main_grant()};
  r.allowed["plugin:log|log"] = {local_main_grant(), local_main_grant()};
  r.allowed["plugin:opener|open_url"] = {local_main_grant()};
  return AccessTable(CatalogTable{}, std::move(r));
}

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

TEST_P(CheckTest, Outcome) {
  static const AccessTable table = test_table();
  const auto& c = GetParam();
  auto out = detail::check_call(table, c.key, c.window, c.window, *c.origin);
  EXPECT_EQ(out.route, c.route) << c.key << " from " << c.origin->url << " in " << c.window;
  if (c.route == Route::refused) {
    EXPECT_EQ(out.error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckTest, ::testing::Values(
    // The program's own commands pass from local pages in any window, never from remote ones.
    CheckCase{"toggle_fullscreen_cmd", "main", &local, Route::command_handler, ""},
    CheckCase{"toggle_fullscreen_cmd", "main2", &local, Route::command_handler, ""},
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
    CheckCase{"deskview_fetch_channel_data", "main", &remote, Route::channel_data, ""}));

TEST(CheckTest, SplitsPluginKeyAndKeepsGrants) {
  const AccessTable table = test_table();
  auto out = detail::check_call(table, "plugin:log|log", "main", "main", local);
  ASSERT_EQ(out.route, Route::plugin);
  EXPECT_EQ(out.plugin, "log");
  EXPECT_EQ(out.command, "log");
  EXPECT_EQ(out.grants.size(), 2u);
}

TEST(CheckTest, DeniedTableWinsOverAllowed) {
  ResolvedAccess r;
  r.allowed["plugin:window|close"] = {local_main_grant()};
  r.denied["plugin:window|close"] = {local_main_grant()};
  AccessTable table(CatalogTable{}, std::move(r));
  EXPECT_EQ(detail::check_call(table, "plugin:window|close", "main", "main", local).route, Route::refused);
}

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
  g.windows.push_back(Pattern::compile("*").value());
  EXPECT_TRUE(g.admits({PageOrigin::Kind::remote, "https://trusted.example/a"}, "main", "main"));
  EXPECT_FALSE(g.admits({PageOrigin::Kind::remote, "https://evil.example/a"}, "main", "main"));
  EXPECT_FALSE(g.admits({PageOrigin::Kind::local, "https://trusted.example/a"}, "main", "main"));
}

TEST(BridgeMessageTest, ParsesOnlyWellFormedMessages) {
  EXPECT_FALSE(detail::parse_bridge_message("").has_value());
  EXPECT_FALSE(detail::parse_bridge_message("not json").has_value());
  EXPECT_FALSE(detail::parse_bridge_message("[]").has_value());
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
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw->body), (std::vector<std::uint8_t>{0, 1, 2}));
}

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
