// Permission catalogs, resolved grants and the check of a page's call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "deskview/result.hpp"

namespace deskview {

// A label pattern: "*" any run, "?" any one character, "[...]" a class
// ("[!...]" negated, ranges "a-z"); everything else matches itself,
// case-sensitively.
class Pattern {
 public:
  static Result<Pattern> compile(std::string_view text);
  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& text() const { return text_; }
  bool operator==(const Pattern& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  bool literal_ = true;
};

struct PermissionEntry {
  std::string_view identifier;
  std::vector<std::string_view> allowed_commands;
  std::vector<std::string_view> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::string_view> description;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string_view identifier;
  std::string_view description;
  std::vector<std::string_view> members;
};

struct PermissionCatalog {
  std::optional<PermissionGroup> default_group;
  std::map<std::string_view, PermissionEntry> entries;
  std::map<std::string_view, PermissionGroup> groups;
  std::optional<nlohmann::json> extra;
};

using CatalogTable = std::map<std::string_view, PermissionCatalog>;

// Where the calling document came from, as the engine reports it.
struct PageOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::remote;
  std::string url;  // the document's origin or URL
};

struct CommandGrant {
  // Local pages, or remote pages whose URL matches remote_url.
  PageOrigin::Kind origin = PageOrigin::Kind::local;
  std::optional<Pattern> remote_url;
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  std::optional<std::uint64_t> scope;

  [[nodiscard]] bool admits(const PageOrigin& origin, std::string_view window, std::string_view webview) const;
};

struct ScopeEntry {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeEntry> command_scopes;
  std::map<std::string, ScopeEntry, std::less<>> global_scopes;
  bool app_commands_need_grant = false;
};

class AccessTable {
 public:
  AccessTable() = default;
  AccessTable(CatalogTable catalogs, ResolvedAccess resolved)
      : catalogs_(std::move(catalogs)), resolved_(std::move(resolved)) {}
  AccessTable(AccessTable&& other) noexcept
      : catalogs_(std::move(other.catalogs_)), resolved_(std::move(other.resolved_)) {}
  AccessTable& operator=(AccessTable&& other) noexcept {
    catalogs_ = std::move(other.catalogs_);
    resolved_ = std::move(other.resolved_);
    return *this;
  }

  // The grants that admit a call of `key` from that page, or nothing. The
  // pointers stay valid for the table's life: it never changes once built.
  [[nodiscard]] std::optional<std::vector<const CommandGrant*>> resolve(std::string_view key, std::string_view window,
                                                                 std::string_view webview,
                                                                 const PageOrigin& origin) const;

  [[nodiscard]] const CatalogTable& catalogs() const { return catalogs_; }
  [[nodiscard]] const ResolvedAccess& resolved() const { return resolved_; }
  [[nodiscard]] const ScopeEntry* global_scope(std::string_view plugin) const;

 private:
  CatalogTable catalogs_;
  ResolvedAccess resolved_;
  mutable std::mutex lock_;
};

}  // namespace deskview
