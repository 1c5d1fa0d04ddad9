/*
 * Checks how Url::parse splits and normalises addresses, and how equals_ascii_ci compares text. A
 * table drives one parameterised test that compares scheme, host, port and the rewritten string
 * for each row. Plain tests then cover input that must be refused, a very long address and the
 * limits of case folding.
 */
#include <gtest/gtest.h>

#include "deskview/url.hpp"

namespace deskview {
namespace {

// What the engine reports, as the parser must understand it.
struct UrlCase {
  const char* text;
  const char* scheme;
  const char* host;  // nullptr: no host
  int port;          // -1: none (or the default)
  const char* str;
};

// Needs no state of its own; TEST_P only requires a fixture class that carries the row type.
class UrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlTest, Parses) {
  const auto& c = GetParam();
  auto url = Url::parse(c.text);
  // ASSERT leaves the test on failure, so the accessors below are not used on an error result.
  ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().text();
  EXPECT_EQ(url->scheme(), c.scheme);
  if (c.host) {
    ASSERT_TRUE(url->host().has_value()) << c.text;
    EXPECT_EQ(*url->host(), c.host);
  } else {
    EXPECT_FALSE(url->host().has_value()) << c.text;
  }
  // A missing port becomes -1 to match the table. Port 443 on https is expected as -1 and is gone
  // from the string, while 8443 stays in both.
  EXPECT_EQ(url->port().value_or(-1), c.port);
  EXPECT_EQ(url->str(), c.str);
}

// In the umlaut row the letter c is written \x63, since a plain c after \xbc would be read as one
// more hex digit of that escape. Expected hosts are in their final form: lower case,
// percent-decoded (m%2Ezz becomes m.zz), punycode for non-ASCII, brackets kept on IPv6 and a
// trailing dot kept. A backslash turns into a slash for https, which ends the host before
// "@evil.example", but stays as it is under x-foo.
INSTANTIATE_TEST_SUITE_P(Table, UrlTest, ::testing::Values(
    UrlCase{"https://chat.zelmo-apps.example/", "https", "chat.zelmo-apps.example", -1, "https://chat.zelmo-apps.example/"},
    UrlCase{"HTTPS://CHAT.Zelmo-Apps.EXAMPLE/Path?Q#F", "https", "chat.zelmo-apps.example", -1, "https://chat.zelmo-apps.example/Path?Q#F"},
    UrlCase{"https://chat.zelmo-apps.example:443/a", "https", "chat.zelmo-apps.example", -1, "https://chat.zelmo-apps.example/a"},
    UrlCase{"https://chat.zelmo-apps.example:8443/a", "https", "chat.zelmo-apps.example", 8443, "https://chat.zelmo-apps.example:8443/a"},
    UrlCase{"http://example.com:80/", "http", "example.com", -1, "http://example.com/"},
    UrlCase{"https://user:pw@chat.zelmo-apps.example/", "https", "chat.zelmo-apps.example", -1, "https://user:pw@chat.zelmo-apps.example/"},
    UrlCase{"https://chat.zelmo-apps.example./", "https", "chat.zelmo-apps.example.", -1, "https://chat.zelmo-apps.example./"},
    UrlCase{"https://b\xc3\xbc\x63her.example/", "https", "xn--bcher-kva.example", -1, "https://xn--bcher-kva.example/"},
    UrlCase{"https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", -1, "https://xn--bcher-kva.example/"},
    UrlCase{"https://m%2Ezz/", "https", "m.zz", -1, "https://m.zz/"},
    UrlCase{"https://127.0.0.1/", "https", "127.0.0.1", -1, "https://127.0.0.1/"},
    UrlCase{"https://[::1]:8080/", "https", "[::1]", 8080, "https://[::1]:8080/"},
    UrlCase{"mailto:someone@example.com", "mailto", nullptr, -1, "mailto:someone@example.com"},
    UrlCase{"tel:+123", "tel", nullptr, -1, "tel:+123"},
    UrlCase{"about:blank", "about", nullptr, -1, "about:blank"},
    UrlCase{"data:text/html,hi", "data", nullptr, -1, "data:text/html,hi"},
    UrlCase{"file:///etc/passwd", "file", nullptr, -1, "file:///etc/passwd"},
    UrlCase{"file://host/share", "file", "host", -1, "file://host/share"},
    UrlCase{"X-Foo://m.zz/a", "x-foo", "m.zz", -1, "x-foo://m.zz/a"},
    // Read as a browser reads them: tabs and line breaks vanish, surrounding
    // blanks go, and a backslash before the query is a slash.
    UrlCase{"https://ev\til.exa\nmple/a\r\nb", "https", "evil.example", -1, "https://evil.example/ab"},
    UrlCase{"  https://m.zz/a\n ", "https", "m.zz", -1, "https://m.zz/a"},
    UrlCase{"https:\\\\evil.example\\chat.zelmo-apps.example", "https", "evil.example", -1,
            "https://evil.example/chat.zelmo-apps.example"},
    UrlCase{"https://chat.zelmo-apps.example\\@evil.example/", "https", "chat.zelmo-apps.example", -1,
            "https://chat.zelmo-apps.example/@evil.example/"},
    UrlCase{"https://m.zz/a?b\\c", "https", "m.zz", -1, "https://m.zz/a?b\\c"},
    UrlCase{"x-foo://m.zz/a\\b", "x-foo", "m.zz", -1, "x-foo://m.zz/a\\b"}));

TEST(UrlTest, RejectsWhatIsNotAnAbsoluteUrl) {
  // Among these are a missing scheme, a blank inside host or scheme, an unclosed IPv6 bracket and
  // a byte that is not valid UTF-8.
  for (const char* text : {"", "chat.zelmo-apps.example", "/relative", "://x", "https://exa mple.com/", "ht tp://x/",
                           "https://[::1/", "https://a\xff.example/",
                           // Dot segments leave "//" at the start of a path without a host.
                           "https:/.//ZM4Z:M.4/X#c"}) {
    EXPECT_FALSE(Url::parse(text).ok()) << text;
  }
  EXPECT_FALSE(Url::parse(std::string_view("https://a\0b/", 12)).ok());
}

TEST(UrlTest, LongUrlParsesWithoutTrouble) {
  std::string text = "https://chat.zelmo-apps.example/" + std::string(100000, 'a');
  auto url = Url::parse(text);
  ASSERT_TRUE(url.ok());
  // The prefix is 32 characters, so 100032 are expected back: nothing cut, nothing escaped.
  EXPECT_EQ(url->str().size(), text.size());
}

TEST(UrlTest, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(equals_ascii_ci("CHAT.zelmo-apps.EXAMPLE", "chat.zelmo-apps.example"));
  EXPECT_FALSE(equals_ascii_ci("chat.zelmo-apps.example.", "chat.zelmo-apps.example"));
  // These are the UTF-8 forms of capital and small u-umlaut. Their second bytes, 9c and bc, differ
  // only in bit 0x20, so folding that set this bit on every byte would wrongly call them equal.
  EXPECT_FALSE(equals_ascii_ci("\xc3\x9c", "\xc3\xbc"));
}

}  // namespace
}  // namespace deskview
