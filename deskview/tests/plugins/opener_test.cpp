/*
 * Checks which addresses the opener plugin passes to the system's default handler, and under which
 * scopes. Page calls are judged by the global scope stored under "opener" or by the command scopes
 * that the admitting grants name, while the native Opener::open_url is called directly and works
 * with no grants at all. Every test reads opened_uris on the fake backend, so a refusal has to
 * show both in the answer and in nothing having been opened.
 */
#include <gtest/gtest.h>

#include "call_helper.hpp"
#include "opener/opener.hpp"

namespace deskview::test {
namespace {

using plugins::Opener;
constexpr const char* key = "plugin:opener|open_url";

ScopeEntry web_scope() {
  ScopeEntry s;
  for (const char* p : {"http://*", "https://*", "mailto:*", "tel:*"}) s.allowed.push_back({{"url", p}});
  s.denied.push_back({{"url", "https://blocked.example/*"}});
  return s;
}

ResolvedAccess with_global(ScopeEntry scope) {
  // These grants carry no scope number, so the global scope alone decides about addresses. The
  // unsupported and unknown commands are granted as well, so that the plugin itself has to refuse
  // them.
  ResolvedAccess access = allow_local({key, "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
                                       "plugin:opener|nope"});
  access.global_scopes["opener"] = std::move(scope);
  return access;
}

struct UrlCase {
  const char* url;
  bool admitted;
};

TEST(OpenerPlugin, GlobalScopeAdmitsWebMailAndPhoneAddressesOnly) {
  const UrlCase cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"https://blocked.example/page", false},  // denied wins over https://*
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zelmo://open/settings", false},
      {"ftp://example.com/file", false},
  };
  for (const auto& c : cases) {
    TestApp app(plugins_of<Opener>(), with_global(web_scope()));
    auto answer = app.call(key, {{"url", c.url}});
    SCOPED_TRACE(c.url);
    // Without this check a call that was never answered would have ok false and pass for a
    // refusal.
    ASSERT_TRUE(answer.finished);
    EXPECT_EQ(answer.ok, c.admitted) << answer.value.dump();
    if (c.admitted) {
      EXPECT_EQ(app.backend().opened_uris, std::vector<std::string>{c.url});
      EXPECT_TRUE(answer.value.is_null());
    } else {
      EXPECT_TRUE(app.backend().opened_uris.empty());
      EXPECT_NE(answer.value.get<std::string>().find("Not allowed to open url"), std::string::npos) << answer.value;
    }
  }
}

TEST(OpenerPlugin, ScopeWithoutAllowedValuesRefusesEverything) {
  ScopeEntry only_denied;
  only_denied.denied.push_back({{"url", "https://blocked.example/*"}});
  // One scope is wholly empty and the other only denies. Neither may open anything: a denied list
  // on its own does not admit the addresses it leaves out.
  for (ScopeEntry scope : {ScopeEntry{}, only_denied}) {
    TestApp app(plugins_of<Opener>(), with_global(std::move(scope)));
    for (const char* url : {"https://example.com/", "mailto:a@example.com"}) {
      auto answer = app.call(key, {{"url", url}});
      EXPECT_FALSE(answer.ok) << url;
    }
    EXPECT_TRUE(app.backend().opened_uris.empty());
  }
  // No global scope at all: the same.
  TestApp app(plugins_of<Opener>(), allow_local({key}));
  EXPECT_FALSE(app.call(key, {{"url", "https://example.com/"}}).ok);
  EXPECT_TRUE(app.backend().opened_uris.empty());
}

TEST(OpenerPlugin, OnlyTheScopesOfTheAdmittingGrantsApply) {
  ResolvedAccess access;
  access.allowed[key].push_back(local_grant(7));
  access.allowed[key].push_back(remote_grant(8));
  ScopeEntry docs;
  docs.allowed.push_back({{"url", "https://docs.example/*"}});
  ScopeEntry everything;
  everything.allowed.push_back({{"url", "https://*"}});
  access.command_scopes[7] = docs;
  access.command_scopes[8] = everything;
  TestApp app(plugins_of<Opener>(), std::move(access));

  EXPECT_TRUE(app.call(key, {{"url", "https://docs.example/guide"}}).ok);
  // The local grant's scope covers docs only; the remote grant's does not
  // count for a local page.
  EXPECT_FALSE(app.call(key, {{"url", "https://other.example/"}}).ok);
  // The same address that was just refused to the local page now opens, so the caller's origin
  // made the difference and not the address.
  EXPECT_TRUE(app.call(key, {{"url", "https://other.example/"}}, remote_origin).ok);
  EXPECT_EQ(app.backend().opened_uris, (std::vector<std::string>{"https://docs.example/guide", "https://other.example/"}));
}

TEST(OpenerPlugin, NamedProgramIsRefused) {
  TestApp app(plugins_of<Opener>(), with_global(web_scope()));
  auto answer = app.call(key, {{"url", "https://example.com/"}, {"with", "firefox"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.value.get<std::string>().find("not supported"), std::string::npos) << answer.value;
  // A value of the wrong type is refused too, rather than being treated as if no program had been
  // named.
  EXPECT_FALSE(app.call(key, {{"url", "https://example.com/"}, {"with", 3}}).ok);

  auto native = Opener::open_url(app.handle(), "https://example.com/", "firefox");
  ASSERT_FALSE(native.ok());
  EXPECT_NE(native.error().text().find("not supported"), std::string::npos);
  EXPECT_TRUE(app.backend().opened_uris.empty());

  // A null `with` means the default handler.
  EXPECT_TRUE(app.call(key, {{"url", "https://example.com/"}, {"with", nullptr}}).ok);
  EXPECT_EQ(app.backend().opened_uris.size(), 1u);
}

TEST(OpenerPlugin, NativeOpenUsesTheDefaultHandlerAndReportsItsFailure) {
  // The list of grants is empty, yet the native call below succeeds: grants and scopes bind pages,
  // not the program's own code.
  TestApp app(plugins_of<Opener>(), allow_local({}));
  ASSERT_TRUE(Opener::open_url(app.handle(), "https://example.com/x").ok());
  EXPECT_EQ(app.backend().opened_uris, std::vector<std::string>{"https://example.com/x"});
  // Tried before the failure is injected, so this refusal is due to the text not being an address.
  EXPECT_FALSE(Opener::open_url(app.handle(), "not a url").ok());

  app.backend().open_uri_failure = "no handler for https";
  auto failed = Opener::open_url(app.handle(), "https://example.com/y");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no handler for https");
}

TEST(OpenerPlugin, BackendFailureReachesThePage) {
  TestApp app(plugins_of<Opener>(), with_global(web_scope()));
  // The address is within the scope, so the call passes the scope check and the error the page
  // sees is the backend's own.
  app.backend().open_uri_failure = "no handler for https";
  auto answer = app.call(key, {{"url", "https://example.com/"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "no handler for https");
}

TEST(OpenerPlugin, OtherCommands) {
  TestApp app(plugins_of<Opener>(), with_global(web_scope()));
  for (const char* cmd : {"plugin:opener|open_path", "plugin:opener|reveal_item_in_dir"}) {
    // Both commands are granted and given a path, so the only reason left for the refusal is that
    // the plugin does not support them.
    auto answer = app.call(cmd, {{"path", "/etc"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.value.get<std::string>().find("not supported"), std::string::npos) << answer.value;
  }
  auto unknown = app.call("plugin:opener|nope", {});
  EXPECT_EQ(unknown.value, "Command nope not found");
  auto missing = app.call(key, {});
  EXPECT_FALSE(missing.ok);
  // The message must name the missing argument, which tells this refusal apart from one by scope.
  EXPECT_NE(missing.value.get<std::string>().find("url"), std::string::npos);
  EXPECT_TRUE(app.backend().opened_uris.empty());
}

}  // namespace
}  // namespace deskview::test
