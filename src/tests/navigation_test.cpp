/*
 * Checks which addresses the window may load itself, which go to the default browser and which are
 * refused, together with the log record each decision leaves. The table-driven test parses an
 * address, passes it to on_navigation_request on a fresh fake shell and compares the answer, the
 * captured records and the opened addresses with one outcome. The later tests come in through the
 * callbacks that setup_main_window installs, or cover new windows, a failing opener and a very
 * long address. Where records are counted, the log capture is attached after the shell is set up,
 * so nothing logged during set-up is included.
 */
#include "navigation.hpp"

#include "main_window.hpp"

#include "shell_fixture.hpp"

namespace zelmo {
namespace {

using deskview::log::Level;
using testing::Shell;

// Only in_window makes the handler return true, and it leaves no record. The other three return
// false with one record each, and opened alone reaches the opener.
enum class Outcome { in_window, opened, insecure, untrusted };

struct NavCase {
  const char* url;
  Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in NavCase's namespace;
// failures then name the address instead of dumping bytes.
void PrintTo(const NavCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

// The record each outcome leaves, with its level and prefix.
struct Expected {
  Level level;
  const char* prefix;
};

// in_window has no record and would fall into the default branch, so the caller has to return
// before asking for one.
Expected record_for(Outcome o) {
  switch (o) {
    case Outcome::opened: return {Level::info, "Opening in default browser: "};
    case Outcome::insecure: return {Level::warn, "Blocked insecure external navigation: "};
    case Outcome::untrusted:
    default: return {Level::warn, "Blocked navigation to untrusted host: "};
  }
}

// The instantiated suite is named Table/NavigationTest, so the plain TEST cases below can use the
// same suite name without mixing two fixture classes.
class NavigationTest : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationTest, EachUrlEndsInExactlyOneOutcome) {
  const auto& c = GetParam();
  auto shell = Shell::make();
  testing::LogCapture log;
  auto url = deskview::Url::parse(c.url);
  ASSERT_TRUE(url.ok()) << c.url;

  const bool stays = on_navigation_request(shell.handle, *url);
  EXPECT_EQ(stays, c.outcome == Outcome::in_window) << c.url;
  // The predicate is asked separately from the handler, so the two cannot drift apart unnoticed.
  EXPECT_EQ(is_allowed_in_window(*url), c.outcome == Outcome::in_window) << c.url;

  if (c.outcome == Outcome::in_window) {
    EXPECT_TRUE(log.lines.empty()) << c.url;
    EXPECT_TRUE(shell.fake().opened_uris.empty());
    return;
  }
  // This has to be an ASSERT, because lines[0] is read next.
  ASSERT_EQ(log.lines.size(), 1u) << c.url;
  const auto expected = record_for(c.outcome);
  EXPECT_EQ(log.lines[0].level, expected.level) << c.url;
  EXPECT_EQ(log.lines[0].target, "zelmo_ai");
  EXPECT_EQ(log.lines[0].message, expected.prefix + url->str()) << c.url;
  if (c.outcome == Outcome::opened) {
    EXPECT_EQ(shell.fake().opened_uris, std::vector<std::string>{url->str()}) << c.url;
  } else {
    EXPECT_TRUE(shell.fake().opened_uris.empty()) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NavigationTest, ::testing::Values(
    NavCase{"https://chat.zelmo-apps.example/", Outcome::in_window},
    NavCase{"https://chat.zelmo-apps.example/a/b?q=1#f", Outcome::in_window},
    NavCase{"https://chat.zelmo-apps.example:8443/x", Outcome::in_window},
    NavCase{"https://user:pw@chat.zelmo-apps.example/", Outcome::in_window},
    NavCase{"https://CHAT.ZELMO-APPS.EXAMPLE/", Outcome::in_window},
    NavCase{"https://accounts.id.example/signin", Outcome::in_window},
    NavCase{"https://chat%2Ezelmo-apps.example/", Outcome::in_window},
    NavCase{"http://chat.zelmo-apps.example/", Outcome::insecure},
    NavCase{"http://accounts.id.example/", Outcome::insecure},
    NavCase{"http://m.zz/abc", Outcome::insecure},
    NavCase{"http://msg.example/", Outcome::insecure},
    NavCase{"http://msgr.example/", Outcome::insecure},
    NavCase{"https://sub.chat.zelmo-apps.example/", Outcome::untrusted},
    NavCase{"https://chat.zelmo-apps.example./", Outcome::untrusted},
    NavCase{"https://chat.zelmo-apps.example.evil.example/", Outcome::untrusted},
    NavCase{"https://xchat.zelmo-apps.example/", Outcome::untrusted},
    NavCase{"https://chat.zelmo-apps.example@evil.example/", Outcome::untrusted},
    NavCase{"https://127.0.0.1/", Outcome::untrusted},
    NavCase{"https://[::1]/", Outcome::untrusted},
    NavCase{"https://xn--80ak6aa92e.example/", Outcome::untrusted},
    NavCase{"https://b\xc3\xbc\x63her.example/", Outcome::untrusted},
    // The service's host with a Cyrillic letter that looks like its Latin twin.
    NavCase{"https://\xd1\x81hat.zelmo-apps.example/", Outcome::untrusted},
    NavCase{"https://ev\til.exa\nmple/", Outcome::untrusted},
    NavCase{"https:\\\\evil.example\\chat.zelmo-apps.example", Outcome::untrusted},
    NavCase{"https://chat.zelmo-apps.example\\@evil.example/", Outcome::in_window},
    NavCase{"\thttps://m.zz/a\n", Outcome::opened},
    NavCase{"HTTP://M.ZZ/", Outcome::insecure},
    NavCase{"https://m.zz/abc", Outcome::opened},
    NavCase{"https://M.ZZ/abc", Outcome::opened},
    NavCase{"https://msg.example/join?x='a';$(rm)", Outcome::opened},
    NavCase{"https://msgr.example/", Outcome::opened},
    NavCase{"https://m.zz:444/abc", Outcome::opened},
    // Only https is handed over; any other scheme on a messenger host is refused.
    NavCase{"ftp://m.zz/abc", Outcome::untrusted},
    NavCase{"x-foo://m.zz/abc", Outcome::untrusted},
    NavCase{"wss://msg.example/", Outcome::untrusted},
    NavCase{"https://sub.m.zz/", Outcome::untrusted},
    NavCase{"mailto:someone@chat.zelmo-apps.example", Outcome::untrusted},
    NavCase{"tel:+123456", Outcome::untrusted},
    NavCase{"about:blank", Outcome::untrusted},
    NavCase{"data:text/html,<b>x</b>", Outcome::untrusted},
    NavCase{"javascript:alert(1)", Outcome::untrusted},
    NavCase{"file:///etc/passwd", Outcome::untrusted},
    NavCase{"file://host/share", Outcome::untrusted},
    NavCase{"blob:https://chat.zelmo-apps.example/1234", Outcome::untrusted},
    NavCase{"deskview://localhost/", Outcome::untrusted}));

// The road the engine's reports take: raw text through the framework's
// parser to the handlers that the setup hook installs.
TEST(NavigationTest, TheMainWindowAsksThePolicyWithTheReSerialisedUrl) {
  // The fixture makes no window here, because setup_main_window creates the one labelled main
  // whose callbacks are called below.
  auto shell = Shell::make(/*with_window=*/false);
  ASSERT_TRUE(setup_main_window(shell.handle).ok());
  testing::LogCapture log;
  auto& callbacks = shell.window().callbacks;
  EXPECT_TRUE(callbacks.navigation("https://CHAT.zelmo-apps.example:443/x"));
  EXPECT_FALSE(callbacks.navigation("https://M.ZZ:443/a b"));
  // The host is lowercased, the default port 443 dropped and the space encoded before the opener
  // sees the address.
  EXPECT_EQ(shell.fake().opened_uris, std::vector<std::string>{"https://m.zz/a%20b"});
  callbacks.new_window("https://chat.zelmo-apps.example/popup", {});
  callbacks.new_window("https://msg.example/p", {});
  EXPECT_EQ(shell.fake().opened_uris, (std::vector<std::string>{"https://m.zz/a%20b", "https://msg.example/p"}));
  // The allowed navigation logs nothing, so index 0 is the m.zz opening, 1 the refused popup and 2
  // the msg.example opening.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1].message, "Blocked navigation to untrusted host: https://chat.zelmo-apps.example/popup");
}

TEST(NavigationTest, AnAddressThatDoesNotParseIsNeverLetThrough) {
  auto shell = Shell::make(/*with_window=*/false);
  ASSERT_TRUE(setup_main_window(shell.handle).ok());
  auto& callbacks = shell.window().callbacks;
  // Each text fails for its own reason: empty, no scheme, a space in the host, an invalid byte in
  // the host, an unclosed IPv6 bracket.
  for (const char* raw : {"", "not a url", "https://exa mple.com/", "https://a\xff.example/", "https://[::1/"}) {
    EXPECT_FALSE(callbacks.navigation(raw)) << raw;
  }
  EXPECT_TRUE(shell.fake().opened_uris.empty());
}

TEST(NavigationTest, OpenerFailureIsLoggedAfterTheOpeningRecord) {
  auto shell = Shell::make();
  testing::LogCapture log;
  shell.fake().open_uri_failure = "no handler for https";
  // A failed opening still answers false, so the window does not load the address in its place.
  EXPECT_FALSE(on_navigation_request(shell.handle, deskview::Url::parse("https://m.zz/x").value()));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].message, "Opening in default browser: https://m.zz/x");
  EXPECT_EQ(log.lines[1].level, Level::error);
  EXPECT_EQ(log.lines[1].message, "Failed to open URL in browser: no handler for https");
}

TEST(NavigationTest, NewWindowsAreAlwaysDeniedAndOnlyMessengersOpen) {
  auto shell = Shell::make();
  testing::LogCapture log;
  for (const char* text : {"https://chat.zelmo-apps.example/x", "https://accounts.id.example/", "https://m.zz/y"}) {
    EXPECT_EQ(on_new_window_request(shell.handle, deskview::Url::parse(text).value(), {}), deskview::NewWindowResponse::deny);
  }
  EXPECT_EQ(shell.fake().opened_uris, std::vector<std::string>{"https://m.zz/y"});
  ASSERT_EQ(log.lines.size(), 3u);
  // A host that may load in the window is still refused as a new window, and with the same wording
  // as an unknown host.
  EXPECT_EQ(log.lines[0].message, "Blocked navigation to untrusted host: https://chat.zelmo-apps.example/x");
}

TEST(NavigationTest, ALongUrlEndsInOneOutcome) {
  auto shell = Shell::make();
  testing::LogCapture log;
  auto url = deskview::Url::parse("https://evil.example/" + std::string(100000, 'x')).value();
  EXPECT_FALSE(on_navigation_request(shell.handle, url));
  EXPECT_EQ(log.lines.size(), 1u);
}

}  // namespace
}  // namespace zelmo
