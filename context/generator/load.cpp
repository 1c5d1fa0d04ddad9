/*
 * Reads the configuration folder, the frontend files and the icons into one checked `Input`, and
 * stops at the first problem with an `InputError` that names the file, the place in it and the
 * reason. `load` drives everything in a fixed order: `app.json`, the permission catalogs, the
 * capabilities that `app.json` lists, their resolution into grants, then assets and images. JSON
 * is read through `Doc`, whose accessors check the type of a value and report its dotted path.
 * `Resolver` finds catalogs and entries by binary search, so it depends on the sorting and order
 * checks done before it runs.
 */
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "model.hpp"

namespace zelmo::gen {
namespace fs = std::filesystem;
namespace {

// The images of the window icon group; the same sizes as the executable's icon.
constexpr std::uint32_t kWindowIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
// Looked for in the top-level `index.html` alone; placeholders in `app.json` are handled by
// `substitute`.
constexpr std::string_view kOriginPlaceholder = "@SERVICE_ORIGIN@";

// `shown` is the name used in messages, while `path` is the one opened.
std::vector<std::uint8_t> read_bytes(const fs::path& path, const std::string& shown) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(shown, "(file)", "cannot be read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// When the parser runs off the end, its position is past the last line and
// says nothing about which bracket was left open. By bracket count alone the
// culprit is usually the document's first line, because the closers that
// follow the missing one each match one level too high. The indentation gives
// it away: the first closer that sits shallower than the line that opened
// its bracket is closing the wrong one, and that opener is the line to fix.
// Without such a hint (a truncated or one-line file) the innermost bracket
// still open is the best guess.
std::optional<std::size_t> unclosed_line(const std::string& text) {
  // One bracket not yet closed: the line it stands on and that line's indentation, not the
  // bracket's own column.
  struct Open {
    std::size_t line, indent;
  };
  // Used as a stack, so the back is the innermost open bracket. Bracket kinds are not compared; a
  // `]` pops a `{` just the same.
  std::vector<Open> open;
  std::optional<std::size_t> suspect, string_start;
  std::size_t line = 1, indent = 0;
  bool at_line_start = true, in_string = false, escaped = false;
  for (const char c : text) {
    // Everything that describes the current line starts afresh here, while the bracket stack and
    // the suspect carry over.
    if (c == '\n') {
      // JSON strings cannot span lines, so a stray quote spoils one line only.
      in_string = escaped = false;
      ++line;
      indent = 0;
      at_line_start = true;
      continue;
    }
    // Only blanks before the first other character count as indentation, and a tab counts as one,
    // like a space.
    if (at_line_start && (c == ' ' || c == '\t')) {
      ++indent;
      continue;
    }
    const bool first_on_line = at_line_start;
    at_line_start = false;
    // This test comes before the bracket tests, so brackets inside strings never reach the stack.
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped whatever it is, so `\"` does not end the
        // string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      string_start = line;
    } else if (c == '{' || c == '[') {
      open.push_back({line, indent});
    } else if ((c == '}' || c == ']') && !open.empty()) {
      const auto opener = open.back();
      open.pop_back();
      if (!suspect && first_on_line && opener.line != line && indent < opener.indent) suspect = opener.line;
    }
  }
  // The text ended inside a string. As each newline ends a string, this start is on the last line.
  if (in_string) return string_start;
  // Nothing is left open, as in an empty file; the caller then falls back to counting newlines.
  if (open.empty()) return std::nullopt;
  return suspect ? suspect : open.back().line;
}

// A view of one JSON document that remembers where each value came from.
class Doc {
 public:
  // Either the document is fully parsed when the constructor returns or it throws, so the
  // accessors never see a half-read root.
  Doc(const fs::path& path, std::string shown) : file_(std::move(shown)) {
    auto bytes = read_bytes(path, file_);
    std::string text(bytes.begin(), bytes.end());
    // The parser takes a NUL outside a string for the end of input, so text after it would be
    // dropped unseen. Hence the search before parsing.
    if (const auto nul = text.find('\0'); nul != std::string::npos) {
      const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
      throw InputError(file_, "line " + std::to_string(line), "malformed JSON: a NUL byte");
    }
    try {
      root_ = json::parse(text);
    } catch (const json::parse_error& e) {
      // e.byte counts from 1 and points at the character the parser stopped on.
      const auto stop = std::min(e.byte == 0 ? 0 : e.byte - 1, text.size());
      std::optional<std::size_t> line;
      if (stop >= text.size()) line = unclosed_line(text);
      if (!line) {
        line = 1 + static_cast<std::size_t>(
                       std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
      }
      throw InputError(file_, "line " + std::to_string(*line), std::string("malformed JSON: ") + e.what());
    } catch (const json::out_of_range& e) {
      // A number too large for a double; the message quotes it, which is
      // the only clue to where it stands.
      const std::string what = e.what();
      const auto open = what.find('\'');
      const auto close = what.rfind('\'');
      std::size_t line = 1;
      if (open != std::string::npos && close > open + 1) {
        const auto at = text.find(what.substr(open + 1, close - open - 1));
        if (at != std::string::npos) line += static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      }
      throw InputError(file_, "line " + std::to_string(line), "malformed JSON: " + what);
    }
  }

  [[nodiscard]] const json& root() const { return root_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  // Never returns, which is why callers go on to use a value right after a failed check without an
  // `else`.
  [[noreturn]] void fail(const std::string& key, const std::string& reason) const { throw InputError(file_, key, reason); }

  // Every accessor below goes through here, so a key they are asked for must be present even where
  // null is accepted. `where` is the dotted path of `obj`, empty for the document itself. The
  // result refers into `obj` and is valid only as long as it is.
  const json& field(const json& obj, const std::string& where, const std::string& key) const {
    if (!obj.is_object()) fail(where.empty() ? "(document)" : where, "must be an object");
    auto it = obj.find(key);
    if (it == obj.end()) fail(join(where, key), "required key is missing");
    return *it;
  }
  // Refuses keys nobody reads: a misspelt optional key would otherwise be
  // dropped without a word.
  void only(const json& obj, const std::string& where, std::initializer_list<std::string_view> keys) const {
    if (!obj.is_object()) fail(where.empty() ? "(document)" : where, "must be an object");
    for (const auto& [k, v] : obj.items()) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) fail(join(where, k), "unknown key");
    }
  }
  std::string str(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    if (!v.is_string()) fail(join(where, key), "must be a string");
    return v.get<std::string>();
  }
  // Null is the way to say "no value"; leaving the key out is an error raised by `field`.
  std::optional<std::string> str_or_null(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) fail(join(where, key), "must be a string or null");
    return v.get<std::string>();
  }
  // Takes real booleans only, so 0, 1 and "true" are refused.
  bool flag(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    if (!v.is_boolean()) fail(join(where, key), "must be true or false");
    return v.get<bool>();
  }
  const json& object(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    if (!v.is_object()) fail(join(where, key), "must be an object");
    return v;
  }
  std::uint64_t count(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    if (!v.is_number_unsigned()) fail(join(where, key), "must be a whole number");
    return v.get<std::uint64_t>();
  }
  // An empty list is accepted; callers that need an element check for it themselves. A bad element
  // is reported with its index, such as `bundle.icon[2]`.
  std::vector<std::string> strings(const json& obj, const std::string& where, const std::string& key) const {
    const auto& v = field(obj, where, key);
    const auto at = join(where, key);
    if (!v.is_array()) fail(at, "must be a list of strings");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) fail(at + "[" + std::to_string(i) + "]", "must be a string");
      out.push_back(v[i].get<std::string>());
    }
    return out;
  }

  // `join("", "version")` gives `version` and `join("app", "windows")` gives `app.windows`, so
  // top-level keys get no leading dot.
  static std::string join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }

 private:
  std::string file_;
  json root_;
};

// Works on the text of the paths alone, so it also serves for files that do not exist. With root
// `/w`, `/w/config/app.json` is shown as `config/app.json`; a path outside the root would start
// with `..` and is shown as given.
std::string shown_path(const fs::path& root, const fs::path& path) {
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return rel.empty() || *rel.begin() == ".." ? path.generic_string() : rel.generic_string();
}

// MAJOR.MINOR.PATCH only: the package version goes into places that accept
// no pre-release or build label.
bool plain_semver(const std::string& text) {
  // The whole text must match and no part may have a leading zero: `1.20.0` passes, while
  // `1.02.0`, `1.2` and `1.2.0-rc1` do not.
  static const std::regex re(R"((0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))");
  return std::regex_match(text, re);
}

// At least one dot is required and no part may be empty, so `com.example` passes but `example` and
// `com..example` fail.
bool reverse_domain(const std::string& text) {
  static const std::regex re(R"([A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+)");
  return std::regex_match(text, re);
}

// Leaves out `-`, `:` and `|`. That keeps the separators in `plugin:window|close` unambiguous, and
// it means two different commands can never become the same text in `hyphenated`.
bool command_name(const std::string& text) {
  static const std::regex re(R"([a-z0-9_]+)");
  return std::regex_match(text, re);
}

// Colons may only stand between non-empty parts: `core:window` passes, `core:` and `:window` do
// not. `Resolver::expand` counts on this when it splits a reference at its last colon.
bool catalog_key(const std::string& text) {
  static const std::regex re(R"([a-z0-9-]+(:[a-z0-9-]+)*)");
  return std::regex_match(text, re);
}

// Replaces every @NAME@ in the string values of `value` with its --define.
void substitute(json& value, const std::string& where, const Defines& defines, const Doc& doc) {
  // Walks the tree in place and extends `where` on the way down, so a message can name the exact
  // value, such as `app.security.csp`. Object keys, numbers, booleans and null are left as they
  // are.
  if (value.is_object()) {
    for (auto& [k, v] : value.items()) substitute(v, Doc::join(where, k), defines, doc);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) substitute(value[i], where + "[" + std::to_string(i) + "]", defines, doc);
  } else if (value.is_string()) {
    static const std::regex re("@([A-Z0-9_]+)@");
    // A separate copy, because the iterators below point into it until `value` is overwritten at
    // the end.
    const auto text = value.get<std::string>();
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
      const auto name = (*it)[1].str();
      auto def = defines.find(name);
      if (def == defines.end()) doc.fail(where, "@" + name + "@ has no value (pass --define " + name + "=...)");
      out.append(last, (*it)[0].first);
      out += def->second;
      last = (*it)[0].second;
    }
    out.append(last, text.cend());
    value = out;
  }
}

// Turns `app.json` into an `AppFile`. Each object is first checked with `only` for keys that are
// not known, and the reads that follow demand the ones that are, so the file must spell out every
// setting.
AppFile read_app(const fs::path& path, const std::string& shown, const Defines& defines) {
  Doc doc(path, shown);
  // Substitution works on a copy and comes before the checks, so the version and identifier
  // patterns are applied to the final text and not to placeholders.
  json root = doc.root();
  substitute(root, "", defines, doc);
  AppFile a;
  doc.only(root, "", {"productName", "version", "identifier", "app", "build", "bundle", "plugins", "package"});
  a.product_name = doc.str(root, "", "productName");
  a.version = doc.str(root, "", "version");
  if (!plain_semver(a.version)) doc.fail("version", "`" + a.version + "` is not MAJOR.MINOR.PATCH");
  a.identifier = doc.str(root, "", "identifier");
  if (!reverse_domain(a.identifier)) doc.fail("identifier", "`" + a.identifier + "` is not a reverse-domain name");

  const auto& app = doc.object(root, "", "app");
  doc.only(app, "app", {"windows", "security", "trayIcon", "withGlobalScript"});
  const auto& windows = doc.field(app, "app", "windows");
  if (!windows.is_array()) doc.fail("app.windows", "must be a list");
  // The record has no window descriptions: the program opens its windows itself.
  if (!windows.empty()) doc.fail("app.windows", "must be empty: windows are opened by the program");

  const auto& sec = doc.object(app, "app", "security");
  doc.only(sec, "app.security", {"csp", "devCsp", "headers", "freezePrototype", "capabilities"});
  a.csp = doc.str_or_null(sec, "app.security", "csp");
  a.dev_csp = doc.str_or_null(sec, "app.security", "devCsp");
  // Null and an empty object both leave the header list empty.
  const auto& headers = doc.field(sec, "app.security", "headers");
  if (!headers.is_null()) {
    if (!headers.is_object()) doc.fail("app.security.headers", "must be an object of strings or null");
    for (const auto& [k, v] : headers.items()) {
      if (!v.is_string()) doc.fail("app.security.headers." + k, "must be a string");
      a.headers.emplace_back(k, v.get<std::string>());
    }
  }
  a.freeze_prototype = doc.flag(sec, "app.security", "freezePrototype");
  a.capabilities = doc.strings(sec, "app.security", "capabilities");

  // Null leaves `a.tray` unset, and `load` then decodes no tray image.
  const auto& tray = doc.field(app, "app", "trayIcon");
  if (!tray.is_null()) {
    if (!tray.is_object()) doc.fail("app.trayIcon", "must be an object or null");
    const std::string at = "app.trayIcon";
    doc.only(tray, at, {"iconPath", "id", "title", "tooltip", "showMenuOnLeftClick", "showMenuOnRightClick", "iconAsTemplate"});
    Tray t;
    t.icon_path = doc.str(tray, at, "iconPath");
    t.id = doc.str_or_null(tray, at, "id");
    t.title = doc.str_or_null(tray, at, "title");
    t.tooltip = doc.str_or_null(tray, at, "tooltip");
    t.menu_on_left_click = doc.flag(tray, at, "showMenuOnLeftClick");
    t.menu_on_right_click = doc.flag(tray, at, "showMenuOnRightClick");
    t.icon_as_template = doc.flag(tray, at, "iconAsTemplate");
    a.tray = std::move(t);
  }
  a.with_global_script = doc.flag(app, "app", "withGlobalScript");

  const auto& build = doc.object(root, "", "build");
  doc.only(build, "build", {"frontendDist"});
  a.frontend_dist = doc.str(build, "build", "frontendDist");
  const auto& bundle = doc.object(root, "", "bundle");
  doc.only(bundle, "bundle", {"icon"});
  a.bundle_icons = doc.strings(bundle, "bundle", "icon");
  // Only required to be an object. Its contents are passed on without a check of their keys.
  a.plugins = doc.object(root, "", "plugins");

  const auto& pkg = doc.object(root, "", "package");
  doc.only(pkg, "package", {"name", "version", "authors", "description", "packageName"});
  a.package_name_text = doc.str(pkg, "package", "name");
  a.package_version = doc.str(pkg, "package", "version");
  if (!plain_semver(a.package_version)) doc.fail("package.version", "`" + a.package_version + "` is not MAJOR.MINOR.PATCH");
  // The version stands in two places in the file and both must agree exactly.
  if (a.package_version != a.version) doc.fail("package.version", "differs from version `" + a.version + "`");
  a.package_authors = doc.str(pkg, "package", "authors");
  a.package_description = doc.str(pkg, "package", "description");
  a.package_package_name = doc.str(pkg, "package", "packageName");
  return a;
}

// Serves both the default group and the named ones; `at` is the path used in messages, such as
// `groups.window`. Member names are only checked to be strings here; `resolve` later proves that
// each leads to something.
Group read_group(const Doc& doc, const json& value, const std::string& at) {
  if (!value.is_object()) doc.fail(at, "must be an object");
  doc.only(value, at, {"identifier", "description", "permissions"});
  Group g;
  g.identifier = doc.str(value, at, "identifier");
  g.description = doc.str(value, at, "description");
  g.members = doc.strings(value, at, "permissions");
  return g;
}

// `set_zoom` becomes `set-zoom`, the form used in identifiers.
std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Each entry carries exactly the command its identifier names, so that the
// identifier a capability lists is the whole truth about what it grants.
void check_entry(const Doc& doc, const Entry& e) {
  for (const auto* list : {&e.allow, &e.deny}) {
    for (const auto& c : *list) {
      if (!command_name(c)) doc.fail(e.identifier, "`" + c + "` is not a command name (a-z, 0-9, _)");
    }
  }
  // There are two kinds of entry: one that names a single command, and one that names none and
  // only adds scope values. Which kind it is depends on the command lists alone.
  const bool scope_only = e.allow.empty() && e.deny.empty();
  if (scope_only) {
    if (!e.identifier.starts_with("allow-")) doc.fail(e.identifier, "an entry without commands must begin `allow-`");
    // Denied scope values by themselves are not enough; at least one allowed value is needed.
    if (!e.scope_allow || e.scope_allow->empty()) doc.fail(e.identifier, "names no command and allows no scope value");
    return;
  }
  if (e.scope_allow || e.scope_deny) doc.fail(e.identifier, "scope values go on an entry that names no command");
  if (e.identifier.starts_with("allow-")) {
    // With `allow` holding `set_zoom`, the only identifier accepted is `allow-set-zoom`, and
    // `deny` must be empty. The size test comes first so that `e.allow[0]` exists when it is read.
    if (e.allow.size() != 1 || !e.deny.empty() || "allow-" + hyphenated(e.allow[0]) != e.identifier)
      doc.fail(e.identifier, "must allow exactly the command it names and deny none");
  } else if (e.identifier.starts_with("deny-")) {
    if (e.deny.size() != 1 || !e.allow.empty() || "deny-" + hyphenated(e.deny[0]) != e.identifier)
      doc.fail(e.identifier, "must deny exactly the command it names and allow none");
  } else {
    doc.fail(e.identifier, "must begin `allow-` or `deny-`");
  }
}

Catalog read_catalog(const fs::path& path, const std::string& shown) {
  Doc doc(path, shown);
  const auto& root = doc.root();
  doc.only(root, "", {"key", "default", "permissions", "groups"});
  Catalog c;
  c.file = shown;
  c.key = doc.str(root, "", "key");
  if (!catalog_key(c.key)) doc.fail("key", "`" + c.key + "` is not a catalog key");
  // Key `core:window` must live in `core-window.json`. Since a folder cannot hold two files of one
  // name, this also means no two catalogs share a key.
  std::string stem = c.key;
  std::replace(stem.begin(), stem.end(), ':', '-');
  if (path.filename().string() != stem + ".json") doc.fail("key", "`" + c.key + "` belongs in " + stem + ".json");

  // The key must be present, but null is accepted and means the catalog has no default group. A
  // reference to `default` in it then fails in `Resolver::expand`.
  const auto& dflt = doc.field(root, "", "default");
  if (!dflt.is_null()) {
    c.default_group = read_group(doc, dflt, "default");
    if (c.default_group->identifier != "default") doc.fail("default.identifier", "must be `default`");
  }

  const auto& entries = doc.field(root, "", "permissions");
  if (!entries.is_array()) doc.fail("permissions", "must be a list");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Used for messages until the identifier is known. Most later ones name the entry by its
    // identifier, which is easier to find in the file than an index.
    const auto at = "permissions[" + std::to_string(i) + "]";
    const auto& v = entries[i];
    if (!v.is_object()) doc.fail(at, "must be an object");
    doc.only(v, at, {"identifier", "description", "commands", "scope"});
    Entry e;
    e.identifier = doc.str(v, at, "identifier");
    if (e.identifier.empty()) doc.fail(at, "identifier is empty");
    // `expand` takes this word for the default group before it looks at entries, so an entry of
    // that name could not be reached.
    if (e.identifier == "default") doc.fail(e.identifier, "names the default group");
    if (v.contains("description")) e.description = doc.str(v, at, "description");
    const auto& cmds = doc.object(v, at, "commands");
    doc.only(cmds, e.identifier + ".commands", {"allow", "deny"});
    e.allow = doc.strings(cmds, e.identifier + ".commands", "allow");
    e.deny = doc.strings(cmds, e.identifier + ".commands", "deny");
    if (v.contains("scope")) {
      const auto& scope = doc.object(v, at, "scope");
      doc.only(scope, e.identifier + ".scope", {"allow", "deny"});
      // Each slot stays unset when its key is absent and holds a list, perhaps an empty one, when
      // it is present. The emitted tables keep the two cases apart.
      for (auto [name, slot] : {std::pair{"allow", &e.scope_allow}, std::pair{"deny", &e.scope_deny}}) {
        if (!scope.contains(name)) continue;
        const auto& list = scope.at(name);
        if (!list.is_array()) doc.fail(e.identifier + ".scope." + name, "must be a list");
        *slot = std::vector<json>(list.begin(), list.end());
      }
    }
    // `Resolver::expand` finds entries by binary search, so the order is a condition for correct
    // lookups, not a matter of style. Comparing with the previous entry is enough, because in an
    // ordered list equal identifiers are neighbours.
    if (!c.entries.empty()) {
      const auto& prev = c.entries.back().identifier;
      if (prev == e.identifier) doc.fail(e.identifier, "duplicate identifier");
      if (e.identifier < prev) doc.fail(e.identifier, "out of byte-wise order (comes after `" + prev + "`)");
    }
    check_entry(doc, e);
    c.entries.push_back(std::move(e));
  }
  // Every command that can be allowed must also be deniable in the same catalog, and the reverse.
  // Collecting both sides first makes the check independent of where in the list the twins stand.
  std::set<std::string> allowed_cmds, denied_cmds;
  for (const auto& e : c.entries) {
    allowed_cmds.insert(e.allow.begin(), e.allow.end());
    denied_cmds.insert(e.deny.begin(), e.deny.end());
  }
  for (const auto& cmd : allowed_cmds) {
    if (!denied_cmds.contains(cmd)) doc.fail("allow-" + hyphenated(cmd), "has no `deny-" + hyphenated(cmd) + "` twin");
  }
  for (const auto& cmd : denied_cmds) {
    if (!allowed_cmds.contains(cmd)) doc.fail("deny-" + hyphenated(cmd), "has no `allow-" + hyphenated(cmd) + "` twin");
  }

  const auto& groups = doc.object(root, "", "groups");
  for (const auto& [name, v] : groups.items()) {
    auto g = read_group(doc, v, "groups." + name);
    if (g.identifier != name) doc.fail("groups." + name, "identifier `" + g.identifier + "` differs from its key");
    if (name == "default") doc.fail("groups." + name, "the default group has its own key");
    // Groups are looked up before entries in `expand`, so a shared name would hide the entry.
    auto clash = std::find_if(c.entries.begin(), c.entries.end(), [&, &key = name](const Entry& e) { return e.identifier == key; });
    if (clash != c.entries.end()) doc.fail(name, "is both an entry and a group");
    c.groups.emplace(name, std::move(g));
  }
  return c;
}

// Reads one capability without looking at the catalogs; its permission references stay plain text
// until `resolve`.
Capability read_capability(const fs::path& path, const std::string& shown) {
  Doc doc(path, shown);
  const auto& root = doc.root();
  doc.only(root, "", {"identifier", "description", "windows", "webviews", "local", "remote", "permissions", "expect"});
  Capability cap;
  cap.file = shown;
  cap.identifier = doc.str(root, "", "identifier");
  // Checked to be a string when present, then dropped, as nothing later needs it.
  if (root.contains("description")) (void)doc.str(root, "", "description");
  cap.windows = doc.strings(root, "", "windows");
  cap.webviews = doc.strings(root, "", "webviews");
  if (cap.windows.empty() && cap.webviews.empty()) doc.fail("windows", "names no window and no webview");
  // Grants carry one origin each; remote pages would need one grant per URL,
  // which this product has no use for.
  if (!doc.flag(root, "", "local")) doc.fail("local", "must be true: only local pages are granted");
  const auto& remote = doc.object(root, "", "remote");
  doc.only(remote, "remote", {"urls"});
  if (!doc.strings(remote, "remote", "urls").empty()) doc.fail("remote.urls", "must be empty: remote pages get no grant");
  cap.permissions = doc.strings(root, "", "permissions");
  // Kept as raw JSON, because the counts can only be compared once the permissions have been
  // resolved. `check_expectation` does the detailed checks.
  cap.expect = doc.object(root, "", "expect");
  return cap;
}

// Follows permission references through groups down to single entries. It keeps a reference to the
// catalog list, so the list must outlive it and must not change, and it must already be sorted by
// key.
class Resolver {
 public:
  explicit Resolver(const std::vector<Catalog>& catalogs) : catalogs_(catalogs) {}

  // Returns null for an unknown key; otherwise a pointer into the list the resolver was given.
  const Catalog* catalog(const std::string& key) const {
    auto it = std::lower_bound(catalogs_.begin(), catalogs_.end(), key,
                               [](const Catalog& c, const std::string& k) { return c.key < k; });
    return it != catalogs_.end() && it->key == key ? &*it : nullptr;
  }

  // Calls `reach` for every entry `reference` stands for, in order and with
  // repeats. `file` is where the reference was written, for the message.
  void expand(const std::string& reference, const Catalog* local, const std::string& file,
              const std::function<void(const Catalog&, const Entry&)>& reach) {
    // A name without a colon is looked up in `local`, the catalog whose group is being expanded.
    // Capabilities have no such catalog and pass null, so they must write the full form.
    const Catalog* cat = local;
    std::string id = reference;
    // Splits at the last colon because catalog keys may contain colons themselves:
    // `core:window:allow-close` gives catalog `core:window` and identifier `allow-close`.
    if (auto colon = reference.rfind(':'); colon != std::string::npos) {
      cat = catalog(reference.substr(0, colon));
      id = reference.substr(colon + 1);
      if (!cat) throw InputError(file, reference, "no catalog `" + reference.substr(0, colon) + "`");
    } else if (!cat) {
      throw InputError(file, reference, "must name its catalog (`catalog:identifier`)");
    }
    // The lookup order is the default group, then named groups, then entries. `read_catalog` has
    // ruled out names that would fit more than one of them.
    const Group* group = nullptr;
    if (id == "default") {
      if (!cat->default_group) throw InputError(file, reference, "catalog `" + cat->key + "` has no default group");
      group = &*cat->default_group;
    } else if (auto g = cat->groups.find(id); g != cat->groups.end()) {
      group = &g->second;
    } else {
      auto e = std::lower_bound(cat->entries.begin(), cat->entries.end(), id,
                                [](const Entry& x, const std::string& k) { return x.identifier < k; });
      if (e == cat->entries.end() || e->identifier != id)
        throw InputError(file, reference, "no entry or group `" + id + "` in catalog `" + cat->key + "`");
      reach(*cat, *e);
      return;
    }
    // The stack holds the groups on the path from the first reference to this one, so meeting a
    // group again means a loop, which would otherwise recurse without end. Reaching one group by
    // two separate paths is fine, since it has been popped in between.
    const auto here = cat->key + ":" + id;
    if (std::find(stack_.begin(), stack_.end(), here) != stack_.end())
      throw InputError(cat->file, id, "group reaches itself through `" + reference + "`");
    stack_.push_back(here);
    // Members are read as seen from the group's own catalog, and errors name that catalog's file,
    // not the capability that led here.
    for (const auto& member : group->members) expand(member, cat, cat->file, reach);
    stack_.pop_back();
  }

 private:
  const std::vector<Catalog>& catalogs_;
  std::vector<std::string> stack_;
};

// `core:window` becomes `window`, the 5 being the length of `core:`; other keys are used whole.
std::string plugin_of(const std::string& catalog_key) {
  return catalog_key.starts_with("core:") ? catalog_key.substr(5) : catalog_key;
}

// The counts are kept beside the data so that any change to what the
// program may call is a conscious edit of two places.
void check_expectation(const Capability& cap, const std::vector<Grant>& allowed, std::size_t denied,
                       const std::map<std::string, ScopeValues>& scopes) {
  const auto& file = cap.file;
  auto number = [&](const json& obj, const std::string& at, const char* key) -> std::uint64_t {
    auto it = obj.find(key);
    if (it == obj.end()) throw InputError(file, at + "." + key, "required key is missing");
    if (!it->is_number_unsigned()) throw InputError(file, at + "." + key, "must be a whole number");
    return it->get<std::uint64_t>();
  };
  auto compare = [&](const std::string& at, std::uint64_t expected, std::uint64_t actual) {
    if (expected != actual)
      throw InputError(file, at, "resolves to " + std::to_string(actual) + ", expected " + std::to_string(expected));
  };
  std::map<std::string, Counts> per_plugin;
  std::set<std::string> keys;
  for (const auto& g : allowed) {
    // The 7 is the length of `plugin:`. In `plugin:window|close` the bar is at 13, so 13 - 7 = 6
    // characters give `window`. `resolve` has already made sure that prefix and bar are there.
    const auto bar = g.key.find('|');
    auto& counts = per_plugin[g.key.substr(7, bar - 7)];
    // A command reached twice, say directly and through a group, counts as two grants but one key.
    ++counts.grants;
    if (keys.insert(g.key).second) ++counts.keys;
  }
  compare("expect.keys", number(cap.expect, "expect", "keys"), keys.size());
  compare("expect.grants", number(cap.expect, "expect", "grants"), allowed.size());
  compare("expect.denied", number(cap.expect, "expect", "denied"), denied);
  auto pit = cap.expect.find("plugins");
  if (pit == cap.expect.end() || !pit->is_object()) throw InputError(file, "expect.plugins", "must be an object");
  for (const auto& [plugin, want] : pit->items()) {
    const auto at = "expect.plugins." + plugin;
    if (!want.is_object()) throw InputError(file, at, "must be an object");
    auto got = per_plugin.find(plugin);
    // A plugin that is listed but reached by nothing counts as zero, so the check passes only if
    // zero was expected.
    const Counts actual = got == per_plugin.end() ? Counts{} : got->second;
    compare(at + ".keys", number(want, at, "keys"), actual.keys);
    compare(at + ".grants", number(want, at, "grants"), actual.grants);
  }
  // The reverse direction: a plugin that gained grants but is not listed stops the build, and the
  // message gives the numbers to enter.
  for (const auto& [plugin, counts] : per_plugin) {
    if (!pit->contains(plugin))
      throw InputError(file, "expect.plugins." + plugin, "missing: resolves to " + std::to_string(counts.keys) +
                                                             " keys and " + std::to_string(counts.grants) + " grants");
  }
  // Unlike `plugins`, this part is indexed by the full catalog key, `core:` prefix included, as
  // `scopes` is.
  auto sit = cap.expect.find("globalScopes");
  if (sit == cap.expect.end() || !sit->is_object()) throw InputError(file, "expect.globalScopes", "must be an object");
  for (const auto& [key, want] : sit->items()) {
    const auto at = "expect.globalScopes." + key;
    auto got = scopes.find(key);
    const ScopeValues none;
    const auto& actual = got == scopes.end() ? none : got->second;
    compare(at + ".allow", number(want, at, "allow"), actual.allowed.size());
    compare(at + ".deny", number(want, at, "deny"), actual.denied.size());
  }
  for (const auto& [key, values] : scopes) {
    if (!sit->contains(key)) throw InputError(file, "expect.globalScopes." + key, "missing");
  }
}

// Turns each capability's references into flat lists of grants and scope values, checks them
// against the expected counts, and only then adds them to `in.resolved`. Catalogs and capabilities
// must already be loaded.
void resolve(Input& in) {
  Resolver resolver(in.catalogs);
  // Every group member must resolve even when no capability reaches it.
  for (const auto& cat : in.catalogs) {
    // The walk is done only for the errors it can raise: unknown names, missing catalogs and
    // groups that contain themselves.
    auto ignore = [](const Catalog&, const Entry&) {};
    if (cat.default_group) resolver.expand("default", &cat, cat.file, ignore);
    for (const auto& [name, g] : cat.groups) resolver.expand(name, &cat, cat.file, ignore);
  }
  for (std::size_t ci = 0; ci < in.capabilities.size(); ++ci) {
    const auto& cap = in.capabilities[ci];
    // Kept separate for each capability, because the expected counts apply to one capability and
    // must not include grants from those before it.
    std::vector<Grant> allowed, denied;
    std::map<std::string, ScopeValues> scopes;
    for (const auto& ref : cap.permissions) {
      if (ref.find(':') == std::string::npos) throw InputError(cap.file, ref, "must name its catalog (`catalog:identifier`)");
      resolver.expand(ref, nullptr, cap.file, [&](const Catalog& cat, const Entry& e) {
        const auto plugin = plugin_of(cat.key);
        // The grant records `ci`, the position in `in.capabilities`. `emit` writes capability rows
        // in the same order and uses this number as the row index, so the list must not be
        // reordered after this point.
        for (const auto& c : e.allow) allowed.push_back({"plugin:" + plugin + "|" + c, ci});
        for (const auto& c : e.deny) denied.push_back({"plugin:" + plugin + "|" + c, ci});
        // Scope values are gathered per catalog and not tied to a command. `check_entry`
        // guarantees that entries with commands carry none.
        if (e.allow.empty() && e.deny.empty()) {
          auto& s = scopes[cat.key];
          if (e.scope_allow) s.allowed.insert(s.allowed.end(), e.scope_allow->begin(), e.scope_allow->end());
          if (e.scope_deny) s.denied.insert(s.denied.end(), e.scope_deny->begin(), e.scope_deny->end());
        }
      });
    }
    for (const auto* list : {&allowed, &denied}) {
      for (const auto& g : *list) {
        // Keys of the program's own commands have no "plugin:" prefix; a
        // capability must never grant one through a catalog.
        const auto bar = g.key.find('|');
        // A bar at position 7 would mean an empty plugin name, and a bar in last place an empty
        // command.
        if (!g.key.starts_with("plugin:") || bar == std::string::npos || bar == 7 || bar + 1 == g.key.size())
          throw InputError(cap.file, g.key, "is not a plugin command key");
      }
    }
    check_expectation(cap, allowed, denied.size(), scopes);
    // Appending keeps capability order, then reference order. `emit` sorts by key with a stable
    // sort, so grants of the same key stay in this order.
    in.resolved.allowed.insert(in.resolved.allowed.end(), allowed.begin(), allowed.end());
    in.resolved.denied.insert(in.resolved.denied.end(), denied.begin(), denied.end());
    // Scope values from all capabilities end up in one list per catalog; repeated values are kept.
    for (auto& [key, s] : scopes) {
      auto& into = in.resolved.global_scopes[key];
      into.allowed.insert(into.allowed.end(), s.allowed.begin(), s.allowed.end());
      into.denied.insert(into.denied.end(), s.denied.begin(), s.denied.end());
    }
  }
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input, const std::string& shown) {
  // Goes in as the room available in `out` and comes back as the length written, which is why the
  // buffer is cut to `size` afterwards.
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(input.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                            out.data()) == BROTLI_FALSE)
    throw InputError(shown, "(file)", "Brotli compression failed");
  out.resize(size);
  return out;
}

// Collects the regular files below `dir`, compressed, with the path the page asks for as key. A
// top-level `index.html` is mandatory and is the only file whose text is changed.
std::vector<Asset> read_assets(const fs::path& root, const fs::path& dir, const Defines& defines,
                               const std::string& config_file) {
  if (!fs::is_directory(dir)) throw InputError(config_file, "build.frontendDist", "`" + shown_path(root, dir) + "` is not a folder");
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  std::vector<Asset> out;
  bool has_index = false;
  for (const auto& path : files) {
    const auto shown = shown_path(root, path);
    auto bytes = read_bytes(path, shown);
    // A file `img/logo.png` below `dir` gets the key `/img/logo.png`, with forward slashes on
    // every platform.
    const auto key = "/" + path.lexically_relative(dir).generic_string();
    // Matches the top-level page only; `/docs/index.html` is embedded unchanged.
    if (key == "/index.html") {
      has_index = true;
      std::string text(bytes.begin(), bytes.end());
      const auto first = text.find(kOriginPlaceholder);
      // Finding a second occurrence is as much an error as finding none, since only one is
      // replaced below.
      const auto second = first == std::string::npos ? first : text.find(kOriginPlaceholder, first + 1);
      if (first == std::string::npos || second != std::string::npos)
        throw InputError(shown, std::string(kOriginPlaceholder), "must appear exactly once");
      auto origin = defines.find("SERVICE_ORIGIN");
      if (origin == defines.end())
        throw InputError(shown, std::string(kOriginPlaceholder), "has no value (pass --define SERVICE_ORIGIN=...)");
      // Has to happen before compression, as the embedded bytes cannot be edited afterwards.
      text.replace(first, kOriginPlaceholder.size(), origin->second);
      bytes.assign(text.begin(), text.end());
    }
    out.push_back({key, brotli(bytes, shown)});
  }
  if (!has_index) throw InputError(config_file, "build.frontendDist", "has no index.html");
  // Directory iteration has no defined order, so sorting is what makes the same files give the
  // same output each time.
  std::sort(out.begin(), out.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  return out;
}

// Drops one reference, so a `PixbufPtr` must be given a reference it owns.
struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

// Loads an image or throws with the library's reason. `key` names the place in `shown` that the
// message points to: the image itself, or the setting that named it.
PixbufPtr decode(const fs::path& path, const std::string& shown, const std::string& key) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    // The message is copied before the error is freed, as its text belongs to the `GError`.
    std::string reason = error ? error->message : "does not decode";
    if (error) g_error_free(error);
    throw InputError(shown, key, "not a readable image: " + reason);
  }
  return PixbufPtr(pixbuf);
}

// Returns tightly packed RGBA, four bytes a pixel, rows from top to bottom. The source stays owned
// by the caller.
Pixels rgba_of(GdkPixbuf* source) {
  // Gives a new image that has an alpha channel whether or not the source had one, so the copy
  // below can rely on four channels. `FALSE` means that no colour is turned transparent.
  PixbufPtr with_alpha(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  Pixels px;
  px.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
  px.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
  // Rows may be padded, so each one starts at a multiple of the stride while only width * 4 bytes
  // are taken: for a width of 3, 12 bytes however long the row is. One copy of the whole block
  // would carry padding into the pixels.
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(with_alpha.get()));
  const guint8* data = gdk_pixbuf_read_pixels(with_alpha.get());
  // Widened before multiplying, so the product is not computed in 32 bits.
  px.rgba.reserve(std::size_t{px.width} * px.height * 4);
  for (std::uint32_t y = 0; y < px.height; ++y) {
    const guint8* row = data + y * stride;
    px.rgba.insert(px.rgba.end(), row, row + std::size_t{px.width} * 4);
  }
  return px;
}

}  // namespace

Input load(const fs::path& config_dir, const Defines& defines) {
  fs::path cfg = fs::absolute(config_dir).lexically_normal();
  // A path given as `config/` ends in an empty name after normalising, and its parent would be
  // `config` itself. Dropping that empty part first makes `root` the folder that contains
  // `config`.
  if (cfg.filename().empty()) cfg = cfg.parent_path();
  const fs::path root = cfg.parent_path();
  Input in;
  const auto app_path = cfg / "app.json";
  const auto app_shown = shown_path(root, app_path);
  in.app = read_app(app_path, app_shown, defines);

  const auto perm_dir = cfg / "permissions";
  if (!fs::is_directory(perm_dir)) throw InputError(shown_path(root, perm_dir), "(folder)", "is missing");
  // Looks at this folder only, not below it, and skips files with another extension.
  for (const auto& item : fs::directory_iterator(perm_dir)) {
    if (item.path().extension() == ".json") in.catalogs.push_back(read_catalog(item.path(), shown_path(root, item.path())));
  }
  // Required by the binary search in `Resolver::catalog`, and it also removes the dependence on
  // directory order.
  std::sort(in.catalogs.begin(), in.catalogs.end(), [](const Catalog& a, const Catalog& b) { return a.key < b.key; });

  // Only capabilities listed in `app.json` are read, in the order given there; other files in the
  // folder have no effect.
  for (std::size_t i = 0; i < in.app.capabilities.size(); ++i) {
    const auto& id = in.app.capabilities[i];
    const auto path = cfg / "capabilities" / (id + ".json");
    const auto at = "app.security.capabilities[" + std::to_string(i) + "]";
    if (!fs::is_regular_file(path)) throw InputError(app_shown, at, "no capability file " + shown_path(root, path));
    auto cap = read_capability(path, shown_path(root, path));
    if (cap.identifier != id) throw InputError(cap.file, "identifier", "`" + cap.identifier + "` differs from the file's name");
    in.capabilities.push_back(std::move(cap));
  }
  // Must follow both loops above, since it reads the catalogs and capabilities and takes their
  // positions as final.
  resolve(in);

  // The frontend folder is relative to the configuration folder, whereas the icon paths below are
  // relative to its parent.
  in.assets = read_assets(root, cfg / in.app.frontend_dist, defines, app_shown);

  // These are only checked for existence; their contents are not read here.
  for (std::size_t i = 0; i < in.app.bundle_icons.size(); ++i) {
    if (!fs::is_regular_file(root / in.app.bundle_icons[i]))
      throw InputError(app_shown, "bundle.icon[" + std::to_string(i) + "]", "`" + in.app.bundle_icons[i] + "` does not exist");
  }
  for (auto size : kWindowIconSizes) {
    const auto name = std::to_string(size) + "x" + std::to_string(size) + ".png";
    const auto path = root / "icons" / name;
    const auto shown = shown_path(root, path);
    // Decoded just to check the format and the size. What gets stored is the file's own bytes, not
    // the decoded pixels.
    auto pixbuf = decode(path, shown, "(image)");
    const auto w = gdk_pixbuf_get_width(pixbuf.get()), h = gdk_pixbuf_get_height(pixbuf.get());
    // The expected size in the message is the name without its last four characters: `32x32.png`
    // gives `32x32`.
    if (w != static_cast<int>(size) || h != static_cast<int>(size))
      throw InputError(shown, "(image)", "is " + std::to_string(w) + "x" + std::to_string(h) + ", expected " + name.substr(0, name.size() - 4));
    in.window_icons.push_back({size, read_bytes(path, shown)});
  }
  if (in.app.tray) {
    // The tray image is stored as raw pixels, unlike the window icons. A failure is reported
    // against `app.json`, because the path comes from there.
    auto pixbuf = decode(root / in.app.tray->icon_path, app_shown, "app.trayIcon.iconPath");
    in.tray_pixels = rgba_of(pixbuf.get());
  }
  return in;
}

}  // namespace zelmo::gen
