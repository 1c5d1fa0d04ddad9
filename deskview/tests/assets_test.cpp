/*
 * Checks the embedded assets: lookup by key with Brotli decompression, the list of CSP hashes, and
 * the path rules of serve_asset. The tests compress their own pages with compress(), put them in a
 * small table and compare the text that comes back.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "deskview/assets.hpp"

namespace deskview {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the capacity of the buffer and comes back as the number of bytes written, to which
  // the buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetsTest, LooksUpExactKeysAndDecompresses) {
  // Larger than one 4,096-byte buffer, to cross the chunk boundaries.
  std::string page(10000, 'x');
  // The marker at the end shows that the last chunk arrived too: the page has 10,005 bytes and so
  // needs three buffers.
  page += "<end>";
  auto stored = compress(page);
  EmbeddedAsset entries[] = {{"/index.html", stored}};
  EmbeddedAssets assets(entries, {}, {});
  auto got = assets.get("/index.html");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(as_text(*got), page);
  // Near misses in case, leading slash, length and trailing slash: get() does not normalise a key.
  for (const char* key : {"/INDEX.html", "index.html", "/index.htm", "/index.html/", ""}) {
    EXPECT_FALSE(assets.get(key).has_value()) << key;
  }
}

TEST(AssetsTest, DamagedStreamsAnswerNothing) {
  auto stored = compress("<html>hello</html>");
  auto truncated = std::vector<std::uint8_t>(stored.begin(), stored.end() - 2);
  // The stream itself is complete here, with one byte left over. A decoder that reports success at
  // the end of the stream is not enough; the whole input must be used up.
  auto trailing = stored;
  trailing.push_back(0x42);
  auto flipped = stored;
  flipped[1] ^= 0xff;
  std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef};
  for (const auto& bad : {truncated, trailing, flipped, garbage}) {
    EmbeddedAsset entries[] = {{"/index.html", bad}};
    EmbeddedAssets assets(entries, {}, {});
    EXPECT_FALSE(assets.get("/index.html").has_value());
  }
}

// A page without hashes of its own still gets the global ones.
TEST(AssetsTest, CspHashesAreGlobalThenPerPage) {
  EmbeddedAssets assets({}, {"g1"}, {{"/a.html", {"p1", "p2"}}});
  EXPECT_EQ(assets.csp_hashes("/a.html"), (std::vector<std::string_view>{"g1", "p1", "p2"}));
  EXPECT_EQ(assets.csp_hashes("/b.html"), (std::vector<std::string_view>{"g1"}));
}

TEST(AssetsTest, EveryPathOfTheLocalOriginServesTheOnePage) {
  auto stored = compress("<!doctype html><title>splash</title>");
  EmbeddedAsset entries[] = {{"/index.html", stored}};
  EmbeddedAssets assets(entries, {}, {});
  // Includes parent steps, plain and escaped, and broken percent escapes. None of them is an
  // error: with no entry of their own they fall back to "/index.html", and the key reported is
  // that of the entry served, not the path asked for.
  for (const char* path : {"/", "", "/index.html", "/index", "/chat.html", "/a/b/", "/%69ndex.html", "/../../etc/passwd",
                           "/..%2F..%2Fetc%2Fpasswd", "/%", "/%zz", "/index.html?x=1#y"}) {
    auto served = serve_asset(assets, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->mime_type, "text/html") << path;
    EXPECT_EQ(as_text(served->bytes), "<!doctype html><title>splash</title>");
  }
}

TEST(AssetsTest, PathRulesTryKeyThenHtmlThenIndex) {
  auto a = compress("A");
  auto b = compress("B");
  auto c = compress("C");
  EmbeddedAsset entries[] = {{"/about.html", a}, {"/docs/index.html", b}, {"/app.js", c}};
  EmbeddedAssets assets(entries, {}, {});
  // "/about" is no key, so "/about.html" is found; "/docs/" leads to "/docs/index.html" in the
  // same way.
  EXPECT_EQ(as_text(serve_asset(assets, "/about")->bytes), "A");
  EXPECT_EQ(as_text(serve_asset(assets, "/docs/")->bytes), "B");
  auto js = serve_asset(assets, "/app.js");
  // The type follows the asset, so a script is not served as HTML.
  EXPECT_EQ(js->mime_type, "text/javascript");
  // No "/index.html" in this table: an unknown path finds nothing at all.
  EXPECT_FALSE(serve_asset(assets, "/missing").has_value());
}

}  // namespace
}  // namespace deskview
