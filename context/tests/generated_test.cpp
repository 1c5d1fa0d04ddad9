// The compiled-in tables as the program sees them: what a page may call, the
// catalogs behind it, the configuration and the embedded files.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "deskview/access.hpp"
#include "deskview/assets.hpp"
#include "deskview/context.hpp"
#include "deskview/log.hpp"
#include "context/context.hpp"
#include "generated.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Set by the build. The tests read the source files while they run and compare them with the
// compiled-in tables.
const fs::path kRoot = ZELMO_SOURCE_ROOT;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that does not open fails the test but still returns an empty vector, so the comparison
  // in the caller fails as well.
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Resolved once and shared by the tests. On an error it yields an empty record, so the tests that
// follow fail on their counts instead of reading a value that is not there.
const deskview::ResolvedAccess& resolved() {
  static const deskview::ResolvedAccess access = [] {
    auto r = zelmo::generated::resolved_access();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : deskview::ResolvedAccess{};
  }();
  return access;
}

// The 7 is the length of "plugin:". In plugin:app|name the bar is at 10, so three characters are
// taken from position 7, "app". The key must start with that prefix, which the caller asserts
// first.
std::string plugin_of(const std::string& key) {
  return key.substr(7, key.find('|') - 7);
}

// The table is ordered by key, so its first and last entries mark both ends. The expected pairs
// add up to the two totals: 133 keys and 233 grants.
TEST(ResolvedAccess, KeysAndGrantsPerPlugin) {
  const auto& allowed = resolved().allowed;
  ASSERT_EQ(allowed.size(), 133u);
  EXPECT_EQ(allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.rbegin()->first, "plugin:window|title");

  struct Counts {
    std::size_t keys = 0, grants = 0;
    bool operator==(const Counts&) const = default;
  };
  const std::map<std::string, Counts> expected = {
      {"app", {8, 19}},   {"event", {4, 8}},       {"image", {5, 10}},     {"log", {1, 2}},
      {"menu", {22, 44}}, {"notification", {17, 20}}, {"opener", {3, 4}}, {"path", {9, 9}},
      {"process", {2, 4}}, {"resources", {1, 2}},  {"shell", {1, 1}},      {"tray", {16, 32}},
      {"webview", {5, 6}}, {"window", {39, 72}},
  };
  std::map<std::string, Counts> actual;
  std::size_t total = 0;
  for (const auto& [key, grants] : allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto& c = actual[plugin_of(key)];
    ++c.keys;
    c.grants += grants.size();
    total += grants.size();
  }
  EXPECT_EQ(total, 233u);
  for (const auto& [plugin, want] : expected) {
    // A plugin that is missing from the table is inserted here with zero counts and fails on them.
    // The size check after the loop catches the opposite case, a plugin that nobody expected.
    EXPECT_EQ(actual[plugin].keys, want.keys) << plugin;
    EXPECT_EQ(actual[plugin].grants, want.grants) << plugin;
  }
  EXPECT_EQ(actual.size(), expected.size());
}

// Grants are not merged when several references lead to the same command. plugin:app|name is
// reached three times and keeps three grants, while plugin:path|join is reached once and keeps
// one.
TEST(ResolvedAccess, GrantsOfSingleKeysCountEveryReferenceThatReachesThem) {
  // 0 marks a command that no reference reaches.
  const std::pair<const char*, std::size_t> cases[] = {
      {"plugin:app|name", 3},
      {"plugin:app|version", 3},
      {"plugin:app|deskview_version", 3},
      {"plugin:app|identifier", 2},
      {"plugin:app|app_hide", 0},
      {"plugin:path|join", 1},
      {"plugin:window|inner_size", 3},
      {"plugin:window|scale_factor", 3},
      {"plugin:window|center", 1},
      {"plugin:window|start_dragging", 1},
      {"plugin:window|title", 2},
      {"plugin:window|set_icon", 0},
      {"plugin:window|create", 0},
      {"plugin:webview|internal_toggle_devtools", 2},
      {"plugin:webview|set_webview_zoom", 1},
      {"plugin:webview|create_webview", 0},
      {"plugin:notification|notify", 2},
      {"plugin:notification|show", 1},
      {"plugin:opener|open_url", 2},
      {"plugin:opener|open_path", 1},
      {"plugin:opener|reveal_item_in_dir", 1},
      {"plugin:process|restart", 2},
      {"plugin:shell|open", 1},
      {"plugin:shell|execute", 0},
      {"plugin:autostart|enable", 0},
      {"plugin:menu|new", 2},
  };
  const auto& allowed = resolved().allowed;
  for (const auto& [key, count] : cases) {
    auto it = allowed.find(key);
    // An absent key counts as 0, so the table needs no entry for a command that is not granted.
    EXPECT_EQ(it == allowed.end() ? 0u : it->second.size(), count) << key;
  }
}

// These conditions together keep every grant narrow: a grant with a remote URL, a webview list or
// a second window would open a command to other callers.
TEST(ResolvedAccess, EveryGrantIsForLocalPagesOfTheMainWindow) {
  for (const auto& [key, grants] : resolved().allowed) {
    for (const auto& g : grants) {
      EXPECT_EQ(g.origin, deskview::PageOrigin::Kind::local) << key;
      EXPECT_FALSE(g.remote_url) << key;
      // Asserted rather than expected, because the next lines read element 0.
      ASSERT_EQ(g.windows.size(), 1u) << key;
      EXPECT_EQ(g.windows[0].text(), "main") << key;
      EXPECT_TRUE(g.windows[0].matches("main")) << key;
      // The pattern has to cover the whole label; a label that only begins with "main" does not
      // match.
      EXPECT_FALSE(g.windows[0].matches("main2")) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
      // Grants carry no scope of their own. The limits on addresses are in the opener's global
      // scope, which the next test checks.
      EXPECT_FALSE(g.scope) << key;
    }
  }
}

TEST(ResolvedAccess, OnlyTheOpenerHasAGlobalScopeAndNothingIsDenied) {
  const auto& r = resolved();
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  // This is what lets local pages call the program's own commands without a grant.
  EXPECT_FALSE(r.app_commands_need_grant);
  ASSERT_EQ(r.global_scopes.size(), 1u);
  const auto& [key, scope] = *r.global_scopes.begin();
  EXPECT_EQ(key, "opener");
  std::vector<json> urls;
  // Scope entries are appended for each reference, with order and duplicates kept. The four
  // patterns therefore appear twice, 8 in all, the number that the access table test below expects
  // too.
  for (int twice = 0; twice < 2; ++twice) {
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back(json{{"url", u}});
  }
  EXPECT_EQ(scope.allowed, urls);
  EXPECT_TRUE(scope.denied.empty());
}

TEST(ResolvedAccess, TheAccessTableAdmitsOnlyTheMainWindowsLocalPages) {
  auto r = zelmo::generated::resolved_access();
  ASSERT_TRUE(r.ok());
  deskview::AccessTable table(zelmo::generated::catalogs(), std::move(r).value());
  // The grants record only the kind of origin and no URL for local pages, so the address written
  // here does not decide the outcome.
  const deskview::PageOrigin local{deskview::PageOrigin::Kind::local, "zelmo://localhost"};
  const deskview::PageOrigin remote{deskview::PageOrigin::Kind::remote, "https://elsewhere.example"};
  auto admitted = table.resolve("plugin:app|name", "main", "main", local);
  ASSERT_TRUE(admitted);
  // The table hands back every grant that fits the caller, here the same three that the test of
  // single keys counts.
  EXPECT_EQ(admitted->size(), 3u);
  EXPECT_FALSE(table.resolve("plugin:app|name", "other", "other", local));
  EXPECT_FALSE(table.resolve("plugin:app|name", "main", "main", remote));
  EXPECT_FALSE(table.resolve("plugin:shell|execute", "main", "main", local));
  ASSERT_NE(table.global_scope("opener"), nullptr);
  EXPECT_EQ(table.global_scope("opener")->allowed.size(), 8u);
}

// The columns are the catalog, its entries and the members of its default group. Commands have an
// allow and a deny entry, so core:window's 158 entries stand for 79 commands. The opener's 7 are
// three such pairs and allow-default-urls, which has no deny twin. Over all catalogs, (407 - 1) /
// 2 gives the 203 declared commands that the access check test counts.
TEST(Catalogs, EntryCountsAndDefaultGroupSizes) {
  const std::tuple<const char*, std::size_t, std::size_t> cases[] = {
      {"autostart", 6, 3},     {"core", 0, 9},          {"core:app", 36, 8},     {"core:event", 8, 4},
      {"core:image", 10, 5},   {"core:menu", 44, 22},   {"core:path", 18, 9},    {"core:resources", 2, 1},
      {"core:tray", 32, 16},   {"core:webview", 36, 4}, {"core:window", 158, 28}, {"log", 2, 1},
      {"notification", 34, 17}, {"opener", 7, 3},       {"process", 4, 2},       {"shell", 10, 1},
  };
  const auto table = zelmo::generated::catalogs();
  // Must hold before the loop, which moves an iterator along with the list and would otherwise run
  // past the end of the table.
  ASSERT_EQ(table.size(), std::size(cases));
  std::size_t total = 0;
  auto it = table.begin();
  for (const auto& [key, entries, members] : cases) {
    ASSERT_EQ(it->first, key);  // the table's order is the list's order
    const auto& cat = it->second;
    EXPECT_EQ(cat.entries.size(), entries) << key;
    ASSERT_TRUE(cat.default_group) << key;
    EXPECT_EQ(cat.default_group->identifier, "default") << key;
    EXPECT_EQ(cat.default_group->description, "") << key;
    EXPECT_EQ(cat.default_group->members.size(), members) << key;
    EXPECT_TRUE(cat.groups.empty()) << key;
    EXPECT_FALSE(cat.extra) << key;
    total += cat.entries.size();
    ++it;
  }
  EXPECT_EQ(total, 407u);
  EXPECT_EQ(table.begin()->first, "autostart");
  EXPECT_EQ(table.rbegin()->first, "shell");
}

// Members are compared as sequences, so a changed order fails even when the set is the same. The
// "core" group names no permissions itself; it refers to the default groups of the nine core
// catalogs.
TEST(Catalogs, DefaultGroupsKeepTheirOrder) {
  using V = std::vector<std::string_view>;
  const std::pair<const char*, V> cases[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-deskview-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"shell", {"allow-open"}},
  };
  const auto table = zelmo::generated::catalogs();
  for (const auto& [key, members] : cases) {
    auto it = table.find(key);
    ASSERT_NE(it, table.end()) << key;
    EXPECT_EQ(it->second.default_group->members, members) << key;
  }
  // The window group has 28 members, so only its two ends are checked here; the number is covered
  // by the test of group sizes.
  const auto& window = table.at("core:window").default_group->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

TEST(Catalogs, EntriesAreInByteOrderAndNameTheirCommand) {
  const auto table = zelmo::generated::catalogs();
  std::vector<std::string_view> event;
  for (const auto& [id, e] : table.at("core:event").entries) event.push_back(id);
  // In byte order a name comes before its own extensions, so allow-emit precedes allow-emit-to,
  // and all allow entries precede the deny entries.
  EXPECT_EQ(event, (std::vector<std::string_view>{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                                                   "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));
  for (const auto& [key, cat] : table) {
    for (const auto& [id, e] : cat.entries) {
      EXPECT_EQ(id, e.identifier);
      EXPECT_FALSE(e.description) << id;
      // The one entry that carries a scope and names no command; it is checked on its own after
      // the loop.
      if (key == "opener" && id == "allow-default-urls") continue;
      const bool allow = id.starts_with("allow-");
      // The prefix of the identifier tells which list must hold the single command; the other list
      // has to be empty.
      const auto& named = allow ? e.allowed_commands : e.denied_commands;
      const auto& other = allow ? e.denied_commands : e.allowed_commands;
      ASSERT_EQ(named.size(), 1u) << key << " " << id;
      EXPECT_TRUE(other.empty()) << key << " " << id;
      std::string h(named[0]);
      // Commands use underscores and identifiers use hyphens: start_dragging becomes
      // start-dragging and must give allow-start-dragging or deny-start-dragging.
      std::replace(h.begin(), h.end(), '_', '-');
      EXPECT_EQ(std::string(allow ? "allow-" : "deny-") + h, id) << key;
      EXPECT_FALSE(e.allowed_scope || e.denied_scope) << key << " " << id;
    }
  }
  const auto& urls = table.at("opener").entries.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(*urls.allowed_scope, (std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}},
                                                     json{{"url", "http://*"}}, json{{"url", "https://*"}}}));
  EXPECT_FALSE(urls.denied_scope);
  EXPECT_FALSE(table.at("opener").entries.contains("deny-default-urls"));
}

TEST(Config, TheRecordAndThePackageTexts) {
  const auto c = zelmo::generated::config();
  EXPECT_EQ(c.product_name, "Zelmo AI");
  EXPECT_EQ(c.version, "1.0.0");
  // The identifier, like the maker's name below, comes from the build, so the test has no second
  // copy to keep in step.
  EXPECT_EQ(c.identifier, ZELMO_TEST_IDENTIFIER);
  EXPECT_FALSE(c.security.csp);
  EXPECT_FALSE(c.security.dev_csp);
  EXPECT_TRUE(c.security.headers.empty());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_EQ(c.security.capabilities, std::vector<std::string>{"main"});
  ASSERT_TRUE(c.tray);
  EXPECT_EQ(c.tray->icon_path, "icons/tray-icon.png");
  EXPECT_FALSE(c.tray->id);
  EXPECT_EQ(c.tray->title, "Zelmo AI");
  EXPECT_FALSE(c.tray->tooltip);
  EXPECT_TRUE(c.tray->menu_on_left_click);
  EXPECT_TRUE(c.tray->menu_on_right_click);
  EXPECT_FALSE(c.tray->icon_as_template);
  EXPECT_FALSE(c.with_global_script);
  EXPECT_EQ(c.frontend_dist, "../public");
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  // An empty object, which is not equal to a JSON null.
  EXPECT_EQ(c.plugins, json::object());

  const auto p = zelmo::generated::package_texts();
  EXPECT_EQ(p.name, "Zelmo AI");
  EXPECT_EQ(p.authors, ZELMO_TEST_MAKER_NAME);
  EXPECT_EQ(p.description, "Zelmo AI \xE2\x80\x94 Persian AI assistant for Windows desktop");
  // The size is in bytes. The dash takes three in UTF-8, so 51 characters make 53 bytes.
  EXPECT_EQ(p.description.size(), 53u);
  EXPECT_EQ(p.package_name, "zelmo-ai");
  // build_app_context parses the same text and gives up when it is not a semantic version, so a
  // bad version would stop the program at start-up.
  auto v = deskview::SemVer::parse(p.version);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), (deskview::SemVer{1, 0, 0, "", ""}));
}

TEST(EmbeddedFiles, EveryFrontendFileDecompressesToItsSource) {
  const auto assets = zelmo::generated::assets();
  std::map<std::string, std::vector<std::uint8_t>> sources;
  for (const auto& item : fs::recursive_directory_iterator(kRoot / "public")) {
    // Builds the key that the table uses: the path below public/, with forward slashes and a
    // leading slash. public/index.html becomes /index.html.
    if (item.is_regular_file()) sources["/" + item.path().lexically_relative(kRoot / "public").generic_string()] = file_bytes(item.path());
  }
  ASSERT_EQ(assets.size(), sources.size());
  std::string previous;
  for (const auto& a : assets) {
    const std::string key(a.key);
    // Strictly rising keys rule out duplicates. With equal counts, and each key found among the
    // sources, the table and the folder must hold the same files.
    EXPECT_LT(previous, key);
    previous = key;
    auto bytes = deskview::brotli_decompress(a.brotli);
    ASSERT_TRUE(bytes) << key;
    ASSERT_TRUE(sources.contains(key)) << key;
    // A copy, because the page is changed below before it is compared.
    auto want = sources[key];
    if (key == "/index.html") {
      std::string text(want.begin(), want.end());
      const std::string placeholder = "@SERVICE_ORIGIN@";
      // If the placeholder is no longer in the source, find returns npos and replace throws
      // std::out_of_range, which gtest reports as a failure.
      text.replace(text.find(placeholder), placeholder.size(), ZELMO_TEST_SERVICE_ORIGIN);
      want.assign(text.begin(), text.end());
    }
    EXPECT_EQ(*bytes, want) << key;
  }
  // Without the page the branch above would never run, and the replaced origin would go unchecked.
  ASSERT_TRUE(sources.contains("/index.html"));
}

// The page as the build stores it: the source with the service's origin
// written into its one placeholder.
std::string expected_splash() {
  const auto source = file_bytes(kRoot / "public/index.html");
  std::string text(source.begin(), source.end());
  const std::string placeholder = "@SERVICE_ORIGIN@";
  text.replace(text.find(placeholder), placeholder.size(), ZELMO_TEST_SERVICE_ORIGIN);
  return text;
}

// get matches the key exactly. Other case, a missing or doubled slash, a trailing slash and the
// bare "/" find nothing; falling back to the page is the work of serve_asset, which the next test
// covers.
TEST(EmbeddedFiles, TheAssetTableAnswersTheSplashPageForItsOneKeyOnly) {
  const auto table = zelmo::context::embedded_assets();
  auto page = table->get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(std::string(page->begin(), page->end()), expected_splash());
  for (const char* key : {"/INDEX.html", "/Index.html", "/index.HTML", "index.html", "/index.htm", "/index.html/",
                          "//index.html", "/index", "/", ""}) {
    EXPECT_FALSE(table->get(key)) << key;
  }
  std::vector<std::string> keys;
  table->for_each([&](std::string_view key, std::span<const std::uint8_t>) { keys.emplace_back(key); });
  EXPECT_EQ(keys, std::vector<std::string>{"/index.html"});
  EXPECT_TRUE(table->csp_hashes("/index.html").empty());
}

// serve_asset answers paths that get alone does not find. The served key names the page that was
// used, and the MIME type follows that page, not the requested path: /icons/32x32.png still gives
// text/html.
TEST(EmbeddedFiles, EveryPathOfTheLocalOriginServesTheSplashPageFromTheTable) {
  const auto table = zelmo::context::embedded_assets();
  const auto splash = expected_splash();
  // A path that leaves the folder, or names a file that exists on every
  // system, still finds nothing but the table's one page.
  for (const char* path : {"/", "", "/index.html", "/index", "/chat.html", "/%69ndex.html", "/%2e%2e/%2e%2e/etc/passwd",
                           "/../../etc/passwd", "/public/index.html", "/icons/32x32.png", "/config/app.json"}) {
    auto served = deskview::serve_asset(*table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->mime_type, "text/html") << path;
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), splash) << path;
  }
}

TEST(EmbeddedFiles, ADamagedCopyOfTheStoredPageAnswersNothing) {
  const auto stored = zelmo::generated::assets()[0].brotli;
  const std::vector<std::uint8_t> whole(stored.begin(), stored.end());
  auto truncated = whole;
  truncated.resize(whole.size() / 2);
  // A Brotli stream has no checksum, so only damage that breaks its framing
  // is sure to be seen: a cut, or bytes after its last block.
  auto trailing = whole;
  trailing.push_back(0);
  // A damaged page counts as absent for the table. serve_asset then fails too, because the page it
  // would fall back to is the damaged one.
  for (const auto* bad : {&truncated, &trailing}) {
    const deskview::EmbeddedAsset entries[] = {{"/index.html", *bad}};
    deskview::EmbeddedAssets table(entries, {}, {});
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_FALSE(deskview::serve_asset(table, "/"));
  }
  // The control case: an intact copy in a table made the same way is found, so the failures above
  // come from the damage and not from how the table is built.
  const deskview::EmbeddedAsset entries[] = {{"/index.html", whole}};
  EXPECT_TRUE(deskview::EmbeddedAssets(entries, {}, {}).get("/index.html"));
}

TEST(EmbeddedFiles, TrayImageIsTheDefaultWindowIconAtThirtyTwoPixels) {
  const auto tray = zelmo::generated::tray_image();
  EXPECT_EQ(tray.width, 32u);
  EXPECT_EQ(tray.height, 32u);
  // 32 x 32 pixels at four bytes each.
  ASSERT_EQ(tray.rgba.size(), 4096u);
  auto icon32 = deskview::load_window_icon(zelmo::generated::window_icons(), 32);
  ASSERT_TRUE(icon32.ok()) << icon32.error().text();
  EXPECT_EQ(icon32.value().width(), 32u);
  EXPECT_TRUE(std::ranges::equal(icon32.value().rgba(), tray.rgba));
  // Every pixel opaque: the picture is a full square.
  for (std::size_t i = 3; i < tray.rgba.size(); i += 4) ASSERT_EQ(tray.rgba[i], 255) << i / 4;

  // At 48 px the 48-pixel image itself, not the 32 scaled up.
  auto icon48 = deskview::load_window_icon(zelmo::generated::window_icons(), 48);
  ASSERT_TRUE(icon48.ok());
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file((kRoot / "icons/48x48.png").c_str(), nullptr);
  ASSERT_NE(decoded, nullptr);
  // gdk-pixbuf may pad its rows, so the distance between rows is asked for, not taken to be 48 *
  // 4.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(decoded));
  const guint8* pixels = gdk_pixbuf_read_pixels(decoded);
  const auto rgba = icon48.value().rgba();
  ASSERT_EQ(rgba.size(), 48u * 48u * 4u);
  for (std::size_t y = 0; y < 48; ++y) {
    // Compares 192 bytes a row, four for each pixel, so the PNG must have an alpha channel. The
    // tray icon test adds one to its image instead.
    EXPECT_TRUE(std::equal(pixels + y * stride, pixels + y * stride + 48 * 4, rgba.begin() + y * 48 * 4)) << y;
  }
  g_object_unref(decoded);
}

TEST(EmbeddedFiles, TheBuiltRecordCarriesTheWindowIconAndTheTrayImage) {
  auto ctx = zelmo::context::build_app_context(zelmo::context::embedded_assets());
  ASSERT_TRUE(ctx.ok()) << ctx.error().text();
  const auto& c = ctx.value();
  ASSERT_TRUE(c.default_window_icon);
  ASSERT_TRUE(c.tray_image);
  EXPECT_EQ(c.default_window_icon->width(), deskview::system_icon_size());
  // The ranges must also have equal length. The tray image is 32 pixels square, so this holds only
  // while system_icon_size() is 32.
  EXPECT_TRUE(std::ranges::equal(c.default_window_icon->rgba(), c.tray_image->rgba()));
  EXPECT_EQ(c.package_info.version, (deskview::SemVer{1, 0, 0, "", ""}));
}

// An empty icon list and a broken image must end the same way, with one warning and no icon. The
// third load uses the real icons and must log nothing, which is why three loads leave two records.
TEST(EmbeddedFiles, AnIconThatDoesNotLoadLeavesAWarningAndNoIcon) {
  struct Line {
    deskview::log::Level level;
    std::string target, message;
  };
  std::vector<Line> records;
  deskview::log::set_sink([&](const deskview::log::Record& r) {
    // The texts are copied into strings of their own, since they are read only after the sink is
    // gone.
    records.push_back({r.level, std::string(r.target), std::string(r.message)});
  });
  deskview::log::set_max_level(deskview::log::Level::info);
  const auto real = zelmo::generated::window_icons();
  // The 32-pixel image cut short: the one that size 32 picks.
  const std::vector<std::uint8_t> cut(real[2].png.begin(), real[2].png.begin() + 40);
  const deskview::IconImage damaged[] = {{32, cut}};
  const auto none = zelmo::context::default_window_icon({}, 32);
  const auto broken = zelmo::context::default_window_icon(damaged, 32);
  const auto fine = zelmo::context::default_window_icon(real, 32);
  // The sink holds a reference to the local records and stays installed for the whole process. It
  // is removed before the first ASSERT, which could leave the function early.
  deskview::log::set_sink(nullptr);
  deskview::log::set_max_level(std::nullopt);

  EXPECT_FALSE(none);
  EXPECT_FALSE(broken);
  ASSERT_TRUE(fine);
  ASSERT_EQ(records.size(), 2u);
  const std::string prefix = "failed to load the default window icon from the application icon resource: ";
  for (const auto& line : records) {
    EXPECT_EQ(line.level, deskview::log::Level::warn);
    EXPECT_EQ(line.target, "deskview");
    // The prefix, then the reason.
    EXPECT_TRUE(line.message.starts_with(prefix)) << line.message;
    // A message no longer than the prefix would mean that the reason for the failure was lost.
    EXPECT_GT(line.message.size(), prefix.size()) << line.message;
  }
}

TEST(EmbeddedFiles, WindowIconsAreTheDrawnPngsInSizeOrder) {
  const auto icons = zelmo::generated::window_icons();
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  // Asserted first, because the loop uses the same index for both lists.
  ASSERT_EQ(icons.size(), std::size(sizes));
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].size, sizes[i]);
    const auto name = std::to_string(sizes[i]) + "x" + std::to_string(sizes[i]) + ".png";
    const auto want = file_bytes(kRoot / "icons" / name);
    // With four iterators std::equal compares the lengths too, so an image that is cut short or
    // has extra bytes fails. The PNGs must be stored byte for byte, not encoded again.
    EXPECT_TRUE(std::equal(icons[i].png.begin(), icons[i].png.end(), want.begin(), want.end())) << name;
  }
}

TEST(EmbeddedFiles, TrayImageIsTheDecodedTrayIcon) {
  const auto tray = zelmo::generated::tray_image();
  GError* error = nullptr;
  GdkPixbuf* decoded = gdk_pixbuf_new_from_file((kRoot / "icons/tray-icon.png").c_str(), &error);
  ASSERT_NE(decoded, nullptr);
  // Makes sure of four channels whatever the file has; FALSE means that no colour is turned
  // transparent. The result is a new pixbuf, so both it and the decoded one are released at the
  // end.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  const auto w = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  const auto h = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  EXPECT_EQ(tray.width, w);
  EXPECT_EQ(tray.height, h);
  // Widened before multiplying, so the product is not computed in 32 bits.
  ASSERT_EQ(tray.rgba.size(), std::size_t{w} * h * 4);
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba));
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  for (std::uint32_t y = 0; y < h; ++y) {
    // The tray pixels are packed without gaps, while the pixbuf's rows lie stride bytes apart.
    // Only the w * 4 bytes that hold pixels are compared, never the padding.
    EXPECT_TRUE(std::equal(pixels + y * stride, pixels + y * stride + w * 4, tray.rgba.begin() + y * w * 4)) << y;
  }
  g_object_unref(rgba);
  g_object_unref(decoded);
}

}  // namespace
