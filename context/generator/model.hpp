// The generator's view of config/, public/ and icons/: read, checked and
// resolved at build time so that the program only copies constants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmo::gen {

using nlohmann::json;

// Every failure names the file and the key or identifier at fault, so the
// build log points at the line to fix.
struct InputError : std::runtime_error {
  InputError(std::string file, std::string key, const std::string& reason)
      : std::runtime_error(file + ": " + key + ": " + reason), file_name(std::move(file)), key_name(std::move(key)) {}
  std::string file_name;
  std::string key_name;
};

struct Tray {
  std::string icon_path;
  std::optional<std::string> id, title, tooltip;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  bool icon_as_template = false;
};

struct AppFile {
  std::string product_name, version, identifier;
  std::optional<std::string> csp, dev_csp;
  std::vector<std::pair<std::string, std::string>> headers;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;
  std::optional<Tray> tray;
  bool with_global_script = false;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  json plugins = json::object();
  std::string package_name_text, package_version, package_authors, package_description, package_package_name;
};

struct Entry {
  std::string identifier;
  std::vector<std::string> allow, deny;
  std::optional<std::vector<json>> scope_allow, scope_deny;
  std::optional<std::string> description;
};

struct Group {
  std::string identifier, description;
  std::vector<std::string> members;
};

struct Catalog {
  std::string key, file;
  std::optional<Group> default_group;
  std::vector<Entry> entries;  // byte-wise identifier order, checked
  std::map<std::string, Group> groups;
};

struct Counts {
  std::uint64_t keys = 0, grants = 0;
  bool operator==(const Counts&) const = default;
};

struct Capability {
  std::string identifier, file;
  std::vector<std::string> windows, webviews;
  std::vector<std::string> permissions;
  json expect;
};

struct Grant {
  std::string key;
  std::size_t capability;  // index into Input::capabilities
};

struct ScopeValues {
  std::vector<json> allowed, denied;
};

struct Resolved {
  std::vector<Grant> allowed, denied;  // in the order the references reach them
  std::map<std::string, ScopeValues> global_scopes;
};

struct Asset {
  std::string key;
  std::vector<std::uint8_t> brotli;
};

struct Icon {
  std::uint32_t size;
  std::vector<std::uint8_t> png;
};

struct Pixels {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct Input {
  AppFile app;
  std::vector<Catalog> catalogs;  // byte-wise key order
  std::vector<Capability> capabilities;
  Resolved resolved;
  std::vector<Asset> assets;
  std::vector<Icon> window_icons;
  Pixels tray_pixels;
};

using Defines = std::map<std::string, std::string>;

// Reads and checks everything below the project folder (config_dir's parent);
// throws InputError on the first fault.
Input load(const std::filesystem::path& config_dir, const Defines& defines);

// The C++ source that implements zelmo::generated over `input`.
std::string emit(const Input& input);

}  // namespace zelmo::gen
