#include <algorithm>
#include <cstdio>
#include <sstream>

#include "model.hpp"

namespace zelmo::gen {
namespace {

constexpr std::uint16_t kNone = 0xffff;

// A string_view literal; octal escapes keep any byte exact and never run
// into a following digit the way hex escapes can.
std::string lit(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"sv";
}

std::string json_expr(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "json(nullptr)";
    case json::value_t::boolean: return v.get<bool>() ? "json(true)" : "json(false)";
    case json::value_t::number_integer: return "json(std::int64_t{" + std::to_string(v.get<std::int64_t>()) + "})";
    case json::value_t::number_unsigned: return "json(std::uint64_t{" + std::to_string(v.get<std::uint64_t>()) + "u})";
    case json::value_t::number_float: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
      return std::string("json(") + buf + ")";
    }
    case json::value_t::string: return "json(std::string(" + lit(v.get<std::string>()) + "))";
    case json::value_t::array: {
      std::string out = "json::array({";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + json_expr(v[i]);
      return out + "})";
    }
    case json::value_t::object: {
      if (v.empty()) return "json::object()";
      std::string out = "json::object({";
      bool first = true;
      for (const auto& [k, x] : v.items()) {
        out += (first ? "{std::string(" : ", {std::string(") + lit(k) + "), " + json_expr(x) + "}";
        first = false;
      }
      return out + "})";
    }
    default: throw std::runtime_error("a JSON value of a kind the generator cannot write");
  }
}

std::string u16(std::size_t n) {
  if (n >= kNone) throw std::runtime_error("a table outgrew 16-bit indices");
  return std::to_string(n);
}

void bytes_array(std::ostringstream& out, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out << buf;
  }
  out << "\n};\n";
}

template <class T, class F>
void table(std::ostringstream& out, const char* type, const char* name, const std::vector<T>& rows, F row) {
  out << "constexpr std::array<" << type << ", " << rows.size() << "> " << name;
  if (rows.empty()) {
    out << "{};\n";
    return;
  }
  out << "{{\n";
  for (const auto& r : rows) out << "    " << row(r) << ",\n";
  out << "}};\n";
}

std::string opt_string(const std::optional<std::string>& v) {
  return v ? "std::string(" + lit(*v) + ")" : "std::nullopt";
}

}  // namespace

std::string emit(const Input& in) {
  std::ostringstream out;
  out << R"(// Written by zelmo-context-gen from config/, public/ and icons/. Do not edit:
// change those inputs and rebuild.
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated.hpp"

namespace zelmo::generated {
namespace {

using json = nlohmann::json;
using namespace std::string_view_literals;

constexpr std::uint16_t kNone = 0xffff;

struct EntryRow {
  std::string_view identifier;
  std::uint16_t allow_first, allow_count, deny_first, deny_count;
  std::uint16_t scope_allow, scope_deny, description;  // kNone when absent
};
struct GroupRow {
  std::string_view identifier, description;
  std::uint16_t member_first, member_count;
};
struct CatalogRow {
  std::string_view key;
  std::uint16_t default_group, entry_first, entry_count, group_first, group_count;
};
struct CapabilityRow {
  std::uint16_t window_first, window_count, webview_first, webview_count;
};
struct GrantRow {
  std::string_view key;  // rows sorted by key, grants of a key in resolution order
  std::uint16_t capability;
};
struct ScopeRow {
  std::string_view key;
  std::uint16_t allowed, denied;
};

)";

  // Catalog tables.
  std::vector<std::string> commands, members, descriptions;
  std::vector<std::string> entry_rows, group_rows, catalog_rows;
  std::vector<std::vector<json>> scope_lists;
  auto scope_index = [&](const std::optional<std::vector<json>>& list) -> std::string {
    if (!list) return std::string("kNone");
    scope_lists.push_back(*list);
    return u16(scope_lists.size() - 1);
  };
  auto add_group = [&](const Group& g) {
    const auto first = members.size();
    members.insert(members.end(), g.members.begin(), g.members.end());
    group_rows.push_back("{" + lit(g.identifier) + ", " + lit(g.description) + ", " + u16(first) + ", " +
                         u16(g.members.size()) + "}");
    return group_rows.size() - 1;
  };
  for (const auto& cat : in.catalogs) {
    const auto dflt = cat.default_group ? u16(add_group(*cat.default_group)) : std::string("kNone");
    const auto entry_first = entry_rows.size();
    for (const auto& e : cat.entries) {
      const auto allow_first = commands.size();
      commands.insert(commands.end(), e.allow.begin(), e.allow.end());
      const auto deny_first = commands.size();
      commands.insert(commands.end(), e.deny.begin(), e.deny.end());
      std::string desc = std::string("kNone");
      if (e.description) {
        descriptions.push_back(*e.description);
        desc = u16(descriptions.size() - 1);
      }
      const auto sa = scope_index(e.scope_allow);
      const auto sd = scope_index(e.scope_deny);
      entry_rows.push_back("{" + lit(e.identifier) + ", " + u16(allow_first) + ", " + u16(e.allow.size()) + ", " +
                           u16(deny_first) + ", " + u16(e.deny.size()) + ", " + sa + ", " + sd + ", " + desc + "}");
    }
    const auto group_first = group_rows.size();
    for (const auto& [name, g] : cat.groups) add_group(g);
    catalog_rows.push_back("{" + lit(cat.key) + ", " + dflt + ", " + u16(entry_first) + ", " +
                           u16(entry_rows.size() - entry_first) + ", " + u16(group_first) + ", " +
                           u16(group_rows.size() - group_first) + "}");
  }
  auto as_lit = [](const std::string& s) { return lit(s); };
  auto verbatim = [](const std::string& s) { return s; };
  table(out, "std::string_view", "kCommands", commands, as_lit);
  table(out, "std::string_view", "kMembers", members, as_lit);
  table(out, "std::string_view", "kDescriptions", descriptions, as_lit);
  table(out, "EntryRow", "kEntries", entry_rows, verbatim);
  table(out, "GroupRow", "kGroups", group_rows, verbatim);
  table(out, "CatalogRow", "kCatalogs", catalog_rows, verbatim);

  // Resolved access.
  std::vector<std::string> labels, capability_rows, scope_rows;
  for (const auto& cap : in.capabilities) {
    const auto wf = labels.size();
    labels.insert(labels.end(), cap.windows.begin(), cap.windows.end());
    const auto vf = labels.size();
    labels.insert(labels.end(), cap.webviews.begin(), cap.webviews.end());
    capability_rows.push_back("{" + u16(wf) + ", " + u16(cap.windows.size()) + ", " + u16(vf) + ", " +
                              u16(cap.webviews.size()) + "}");
  }
  auto grant_rows = [&](std::vector<Grant> grants) {
    std::stable_sort(grants.begin(), grants.end(), [](const Grant& a, const Grant& b) { return a.key < b.key; });
    std::vector<std::string> rows;
    for (const auto& g : grants) rows.push_back("{" + lit(g.key) + ", " + u16(g.capability) + "}");
    return rows;
  };
  for (const auto& [key, values] : in.resolved.global_scopes) {
    const auto a = scope_index(values.allowed);
    const auto d = scope_index(values.denied);
    scope_rows.push_back("{" + lit(key) + ", " + a + ", " + d + "}");
  }
  table(out, "std::string_view", "kLabels", labels, as_lit);
  table(out, "CapabilityRow", "kCapabilities", capability_rows, verbatim);
  table(out, "GrantRow", "kAllowed", grant_rows(in.resolved.allowed), verbatim);
  table(out, "GrantRow", "kDenied", grant_rows(in.resolved.denied), verbatim);
  table(out, "ScopeRow", "kGlobalScopes", scope_rows, verbatim);

  out << "\nstd::vector<json> scope_list(std::uint16_t list) {\n  std::vector<json> v;\n  switch (list) {\n";
  for (std::size_t i = 0; i < scope_lists.size(); ++i) {
    out << "    case " << i << ":\n      v.reserve(" << scope_lists[i].size() << ");\n";
    for (const auto& value : scope_lists[i]) out << "      v.push_back(" << json_expr(value) << ");\n";
    out << "      break;\n";
  }
  out << "    default:\n      break;\n  }\n  return v;\n}\n";

  // Embedded files.
  out << "\n";
  for (std::size_t i = 0; i < in.assets.size(); ++i) bytes_array(out, "kAsset" + std::to_string(i), in.assets[i].brotli);
  std::vector<std::string> asset_rows, icon_rows;
  for (std::size_t i = 0; i < in.assets.size(); ++i)
    asset_rows.push_back("{" + lit(in.assets[i].key) + ", kAsset" + std::to_string(i) + "}");
  table(out, "deskview::EmbeddedAsset", "kAssets", asset_rows, verbatim);
  for (std::size_t i = 0; i < in.window_icons.size(); ++i) {
    bytes_array(out, "kIcon" + std::to_string(i), in.window_icons[i].png);
    icon_rows.push_back("{" + std::to_string(in.window_icons[i].size) + ", kIcon" + std::to_string(i) + "}");
  }
  table(out, "deskview::IconImage", "kWindowIcons", icon_rows, verbatim);
  if (!in.tray_pixels.rgba.empty()) bytes_array(out, "kTrayRgba", in.tray_pixels.rgba);

  out << R"(
deskview::PermissionGroup make_group(const GroupRow& row) {
  deskview::PermissionGroup g;
  g.identifier = row.identifier;
  g.description = row.description;
  g.members.assign(kMembers.begin() + row.member_first, kMembers.begin() + row.member_first + row.member_count);
  return g;
}

deskview::PermissionEntry make_entry(const EntryRow& row) {
  deskview::PermissionEntry e;
  e.identifier = row.identifier;
  e.allowed_commands.assign(kCommands.begin() + row.allow_first, kCommands.begin() + row.allow_first + row.allow_count);
  e.denied_commands.assign(kCommands.begin() + row.deny_first, kCommands.begin() + row.deny_first + row.deny_count);
  if (row.scope_allow != kNone) e.allowed_scope = scope_list(row.scope_allow);
  if (row.scope_deny != kNone) e.denied_scope = scope_list(row.scope_deny);
  if (row.description != kNone) e.description = kDescriptions[row.description];
  return e;
}

deskview::Result<void> compile_into(std::vector<deskview::Pattern>& into, std::uint16_t first, std::uint16_t count,
                                    std::string_view key) {
  into.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    auto pattern = deskview::Pattern::compile(kLabels[first + i]);
    if (!pattern) return deskview::Error(std::string(key) + ": " + pattern.error().text());
    into.push_back(std::move(pattern.value()));
  }
  return deskview::success();
}

template <std::size_t N>
deskview::Result<void> fill(std::map<std::string, std::vector<deskview::CommandGrant>, std::less<>>& table,
                            const std::array<GrantRow, N>& rows) {
  for (const auto& row : rows) {
    auto at = table.empty() ? table.end() : std::prev(table.end());
    if (at == table.end() || at->first != row.key) {
      at = table.emplace_hint(table.end(), std::string(row.key), std::vector<deskview::CommandGrant>{});
    }
    const auto& cap = kCapabilities[row.capability];
    deskview::CommandGrant grant;
    grant.origin = deskview::PageOrigin::Kind::local;
    if (auto r = compile_into(grant.windows, cap.window_first, cap.window_count, row.key); !r) return r;
    if (auto r = compile_into(grant.webviews, cap.webview_first, cap.webview_count, row.key); !r) return r;
    at->second.push_back(std::move(grant));
  }
  return deskview::success();
}

}  // namespace

deskview::CatalogTable catalogs() {
  deskview::CatalogTable table;
  for (const auto& c : kCatalogs) {
    auto& cat = table.emplace_hint(table.end(), c.key, deskview::PermissionCatalog{})->second;
    if (c.default_group != kNone) cat.default_group = make_group(kGroups[c.default_group]);
    for (std::uint16_t i = c.entry_first; i < c.entry_first + c.entry_count; ++i) {
      cat.entries.emplace_hint(cat.entries.end(), kEntries[i].identifier, make_entry(kEntries[i]));
    }
    for (std::uint16_t i = c.group_first; i < c.group_first + c.group_count; ++i) {
      cat.groups.emplace_hint(cat.groups.end(), kGroups[i].identifier, make_group(kGroups[i]));
    }
  }
  return table;
}

deskview::Result<deskview::ResolvedAccess> resolved_access() {
  deskview::ResolvedAccess access;
  if (auto r = fill(access.allowed, kAllowed); !r) return r.error();
  if (auto r = fill(access.denied, kDenied); !r) return r.error();
  for (const auto& s : kGlobalScopes) {
    auto& entry = access.global_scopes[std::string(s.key)];
    entry.allowed = scope_list(s.allowed);
    entry.denied = scope_list(s.denied);
  }
)";
  out << "  access.app_commands_need_grant = false;\n  return access;\n}\n\n";

  out << "std::span<const deskview::EmbeddedAsset> assets() { return kAssets; }\n\n";
  out << "std::span<const deskview::IconImage> window_icons() { return kWindowIcons; }\n\n";
  out << "RgbaPixels tray_image() {\n";
  if (in.tray_pixels.rgba.empty()) {
    out << "  return {std::span<const std::uint8_t>{}, 0, 0};\n}\n\n";
  } else {
    out << "  return {kTrayRgba, " << in.tray_pixels.width << ", " << in.tray_pixels.height << "};\n}\n\n";
  }

  const auto& a = in.app;
  out << "PackageTexts package_texts() {\n  return {" << lit(a.package_name_text) << ", " << lit(a.package_version) << ", "
      << lit(a.package_authors) << ",\n          " << lit(a.package_description) << ", " << lit(a.package_package_name)
      << "};\n}\n\n";

  out << "deskview::AppConfig config() {\n  deskview::AppConfig c;\n";
  out << "  c.product_name = std::string(" << lit(a.product_name) << ");\n";
  out << "  c.version = std::string(" << lit(a.version) << ");\n";
  out << "  c.identifier = std::string(" << lit(a.identifier) << ");\n";
  out << "  c.security.csp = " << opt_string(a.csp) << ";\n";
  out << "  c.security.dev_csp = " << opt_string(a.dev_csp) << ";\n";
  for (const auto& [k, v] : a.headers)
    out << "  c.security.headers.emplace_back(std::string(" << lit(k) << "), std::string(" << lit(v) << "));\n";
  out << "  c.security.freeze_prototype = " << (a.freeze_prototype ? "true" : "false") << ";\n";
  for (const auto& cap : a.capabilities) out << "  c.security.capabilities.emplace_back(" << lit(cap) << ");\n";
  if (a.tray) {
    const auto& t = *a.tray;
    out << "  deskview::TrayConfig tray;\n";
    out << "  tray.icon_path = std::string(" << lit(t.icon_path) << ");\n";
    out << "  tray.id = " << opt_string(t.id) << ";\n";
    out << "  tray.title = " << opt_string(t.title) << ";\n";
    out << "  tray.tooltip = " << opt_string(t.tooltip) << ";\n";
    out << "  tray.menu_on_left_click = " << (t.menu_on_left_click ? "true" : "false") << ";\n";
    out << "  tray.menu_on_right_click = " << (t.menu_on_right_click ? "true" : "false") << ";\n";
    out << "  tray.icon_as_template = " << (t.icon_as_template ? "true" : "false") << ";\n";
    out << "  c.tray = std::move(tray);\n";
  }
  out << "  c.with_global_script = " << (a.with_global_script ? "true" : "false") << ";\n";
  out << "  c.frontend_dist = std::string(" << lit(a.frontend_dist) << ");\n";
  for (const auto& icon : a.bundle_icons) out << "  c.bundle_icons.emplace_back(" << lit(icon) << ");\n";
  out << "  c.plugins = " << json_expr(a.plugins) << ";\n";
  out << "  return c;\n}\n\n}  // namespace zelmo::generated\n";
  return out.str();
}

}  // namespace zelmo::gen
