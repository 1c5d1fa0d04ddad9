// The compiled-in access table as the framework's check applies it: the
// program's own record, the plugins that the program registers and calls
// delivered the way the bridge delivers them, on the in-memory backend.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "context/context.hpp"
#include "core/app_state.hpp"
#include "core/check.hpp"
#include "deskview/app.hpp"
#include "fake/fake_backend.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"

namespace {

using nlohmann::json;
using Route = deskview::detail::CheckOutcome::Route;

constexpr const char* kLocal = "deskview://localhost";
constexpr const char* kService = "https://chat.zelmo-apps.example";

std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

// EXPECT instead of ASSERT, because gtest's ASSERT macros cannot be used in a function that
// returns a value.
deskview::Context program_context() {
  auto ctx = zelmo::context::build_app_context(zelmo::context::embedded_assets());
  EXPECT_TRUE(ctx.ok()) << (ctx.ok() ? "" : ctx.error().text());
  return std::move(ctx).value();
}

// The static context lives until the process ends, so the returned reference stays valid. Program
// cannot share it: building an App consumes a context, so each Program makes a new one.
const deskview::AccessTable& program_table() {
  static const deskview::Context ctx = program_context();
  return *ctx.access;
}

// The program's plugins (its single-instance guard aside: it has no
// commands) over the program's own context.
class Program {
 public:
  Program() {
    deskview::Builder builder;
    builder.plugin(std::make_unique<deskview::plugins::Notification>("/*notification*/"));
    builder.plugin(std::make_unique<deskview::plugins::Process>());
    builder.plugin(std::make_unique<deskview::plugins::Opener>());
    builder.plugin(std::make_unique<deskview::plugins::Shell>());
    builder.invoke_handler([](deskview::Invoke&) { return false; });
    auto built = builder.build(program_context());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
    app_ = std::make_unique<deskview::App>(std::move(built).value());
  }

  deskview::fake::FakeBackend& fake() const { return deskview::fake::current(); }

  // answered stays false when no reply arrives, which keeps a lost call apart from a refused one;
  // a refusal has answered set, ok false and its text in value.
  struct Answer {
    bool answered = false;
    bool ok = false;
    json value;
  };

  // The defaults describe the one caller that the capability serves, a local page in the webview
  // "main". Tests of refusals override the origin or the label.
  Answer call(const std::string& key, json args = json::object(), const std::string& origin = kLocal,
              const std::string& webview = "main") const {
    Answer answer;
    const auto& bridge_key = app_->handle().state().bridge_key;
    // The reply callback writes into the local answer by reference, so the reply has to come
    // before bridge_server returns. The request carries the app's current bridge key, so what the
    // tests see refused is refused for its origin, label, command or arguments.
    fake().bridge_server(deskview::detail::BridgeRequest{
        origin, json{{"key", bridge_key}, {"cmd", key}, {"args", std::move(args)}}.dump(), webview,
        [&answer](int, std::string body) {
          auto reply = json::parse(body);
          answer.answered = true;
          answer.ok = reply.at("ok").get<bool>();
          answer.value = reply.at("value");
        }});
    return answer;
  }

 private:
  std::unique_ptr<deskview::App> app_;
};

// The failure text shows how far a call got. A refused key gets the ACL text, while a granted key
// of a plugin that Program does not register gets "not found". Keys are matched by case:
// plugin:window|close passes the check, but plugin:Window|close and plugin:window|Close do not.
TEST(AccessCheck, LocalPagesOfTheMainWindowReachOnlyWhatTheCapabilityGrants) {
  Program program;
  struct Case {
    const char* key;
    json args;
    const char* answer;  // the failure text, or nullptr when the call succeeds
  };
  const Case cases[] = {
      // Granted, and then told that the framework has no such plugin: the
      // check let it through.
      {"plugin:window|close", json::object(), "plugin window not found"},
      {"plugin:log|log", {{"message", "m"}}, "plugin log not found"},
      {"plugin:app|name", json::object(), "plugin app not found"},
      // Declared by the window catalog, but the capability does not name it.
      {"plugin:window|maximize", json::object(), "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:window|toggle_maximize", json::object(), "Command plugin:window|toggle_maximize not allowed by ACL"},
      {"plugin:shell|open", {{"path", "https://example.com/from-shell"}}, nullptr},
      {"plugin:shell|execute", {{"program", "sh"}}, "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:shell|spawn", {{"program", "sh"}}, "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:autostart|enable", json::object(), "Command plugin:autostart|enable not allowed by ACL"},
      {"plugin:autostart|disable", json::object(), "Command plugin:autostart|disable not allowed by ACL"},
      {"plugin:autostart|is_enabled", json::object(), "Command plugin:autostart|is_enabled not allowed by ACL"},
      {"plugin:Window|close", json::object(), "Command plugin:Window|close not allowed by ACL"},
      {"plugin:window|Close", json::object(), "Command plugin:window|Close not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto answer = program.call(c.key, c.args);
    ASSERT_TRUE(answer.answered);
    if (c.answer) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, c.answer);
    } else {
      EXPECT_TRUE(answer.ok) << answer.value;
    }
  }
  // One entry proves that the granted shell call reached the backend once and with its address
  // unchanged.
  EXPECT_EQ(program.fake().opened_uris, std::vector<std::string>{"https://example.com/from-shell"});
}

// The keys used here are all granted to local pages of "main", so a refusal can only come from who
// is calling.
TEST(AccessCheck, OtherWindowsAndRemotePagesAreRefusedEveryPluginCommand) {
  Program program;
  struct Caller {
    const char* origin;
    const char* webview;
  };
  // Each caller departs from the granted one in a single point: a remote origin, a label in other
  // case, one letter longer, one letter shorter, and an https page that merely has localhost as
  // its host.
  for (const Caller caller : {Caller{kService, "main"}, Caller{kLocal, "Main"}, Caller{kLocal, "main2"},
                              Caller{kLocal, "mai"}, Caller{"https://localhost", "main"}}) {
    for (const char* key : {"plugin:window|close", "plugin:shell|open", "plugin:notification|notify",
                            "plugin:opener|open_url", "plugin:log|log"}) {
      SCOPED_TRACE(std::string(caller.origin) + " " + caller.webview + " " + key);
      // Both url and path are given so that one argument object suits the opener and the shell
      // alike. A call that slipped through would then show up in opened_uris.
      const auto answer = program.call(key, {{"url", "https://example.com/"}, {"path", "https://example.com/"}},
                                       caller.origin, caller.webview);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, not_allowed(key));
    }
  }
  EXPECT_TRUE(program.fake().opened_uris.empty());
  EXPECT_TRUE(program.fake().notifications.empty());
}

TEST(AccessCheck, TheOpenerAdmitsOnlyTheSchemesOfItsCompiledInScope) {
  Program program;
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"deskview://localhost/", false},
      {"data:text/html,hi", false},
  };
  std::vector<std::string> opened;
  for (const auto& [url, admitted] : cases) {
    SCOPED_TRACE(url);
    const auto answer = program.call("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(answer.ok, admitted) << answer.value;
    // Collected in call order, so the comparison at the end also shows that no refused address was
    // opened and no admitted one was changed or opened twice.
    if (admitted) opened.emplace_back(url);
  }
  EXPECT_EQ(program.fake().opened_uris, opened);
}

// Every key of the table against the check itself, so that no grant is
// lost on the way from the generator to the check, and nothing else slips in.
TEST(AccessCheck, EveryGrantedKeyPassesAndEveryOtherDeclaredCommandIsRefused) {
  const auto& table = program_table();
  const deskview::PageOrigin local{deskview::PageOrigin::Kind::local, kLocal};
  const deskview::PageOrigin remote{deskview::PageOrigin::Kind::remote, kService};
  std::set<std::string> granted;
  for (const auto& [key, grants] : table.resolved().allowed) {
    granted.insert(key);
    const auto out = deskview::detail::check_call(table, key, "main", "main", local);
    EXPECT_EQ(out.route, Route::plugin) << key;
    // Each grant in the table is for "main" and local pages, so this caller must get the whole
    // list back, not a part of it.
    EXPECT_EQ(out.grants.size(), grants.size()) << key;
    // Joins the split parts again: plugin:app|name must come out as plugin "app" and command
    // "name".
    EXPECT_EQ("plugin:" + out.plugin + "|" + out.command, key);
    // One condition is broken at a time: first the window with a local origin, then the origin
    // with the right window.
    for (const auto& [window, origin] : {std::pair{"main2", local}, std::pair{"main", remote}}) {
      const auto refused = deskview::detail::check_call(table, key, window, window, origin);
      EXPECT_EQ(refused.route, Route::refused) << key << " from " << window;
      EXPECT_EQ(refused.error, not_allowed(key));
    }
  }
  // Without a fixed count, an empty table would pass the loop above without checking anything.
  ASSERT_EQ(granted.size(), 133u);
  std::size_t refused = 0;
  for (const auto& [catalog, cat] : table.catalogs()) {
    // Catalogs of the framework are named like core:window, while call keys say plugin:window, so
    // the five characters of "core:" are dropped. The bare "core" catalog has no entries and adds
    // no keys.
    const std::string plugin(catalog.starts_with("core:") ? catalog.substr(5) : catalog);
    for (const auto& [id, entry] : cat.entries) {
      // A command appears in an allow entry and again in a deny entry. Walking the allowed lists
      // alone counts it once.
      for (const auto& command : entry.allowed_commands) {
        const auto key = "plugin:" + plugin + "|" + std::string(command);
        if (granted.contains(key)) continue;
        ++refused;
        EXPECT_EQ(deskview::detail::check_call(table, key, "main", "main", local).route, Route::refused) << key;
      }
    }
  }
  // 203 commands are declared, 133 of them granted.
  EXPECT_EQ(refused, 70u);
}

// A name without the "plugin:" prefix goes to the program's own handler. Local pages need no grant
// for it, so the ungranted label "main2" passes, and so does no_such_command: the check does not
// know which commands exist. A remote page is refused even in "main".
TEST(AccessCheck, TheProgramsOwnCommandsNeedNoGrantFromLocalPagesOnly) {
  const auto& table = program_table();
  const deskview::PageOrigin local{deskview::PageOrigin::Kind::local, kLocal};
  const deskview::PageOrigin remote{deskview::PageOrigin::Kind::remote, kService};
  for (const char* name : {"toggle_fullscreen_cmd", "new_conversation_cmd", "no_such_command"}) {
    EXPECT_EQ(deskview::detail::check_call(table, name, "main2", "main2", local).route, Route::command_handler) << name;
    const auto refused = deskview::detail::check_call(table, name, "main", "main", remote);
    EXPECT_EQ(refused.route, Route::refused) << name;
    EXPECT_EQ(refused.error, not_allowed(name));
  }
}

}  // namespace
