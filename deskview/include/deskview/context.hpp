// The application context: everything compiled into a program that the
// framework reads while it builds and runs the application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "deskview/access.hpp"
#include "deskview/assets.hpp"
#include "deskview/image.hpp"
#include "deskview/result.hpp"

namespace deskview {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty when there is no pre-release label
  std::string build;  // empty when there is no build label

  // MAJOR.MINOR.PATCH with optional -pre and +build labels; numbers without
  // leading zeros.
  static Result<SemVer> parse(std::string_view text);
  bool operator==(const SemVer&) const = default;
};

struct TrayConfig {
  std::string icon_path;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool menu_on_left_click = true;
  bool menu_on_right_click = true;
  bool icon_as_template = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::vector<std::pair<std::string, std::string>> headers;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  SecurityConfig security;
  std::optional<TrayConfig> tray;
  bool with_global_script = false;
  std::string frontend_dist;         // relative to the configuration's folder
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins = nlohmann::json::object();
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

enum class PagePattern { plain };

struct Context {
  AppConfig config;
  std::unique_ptr<Assets> assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageInfo package_info;
  PagePattern pattern = PagePattern::plain;
  std::unique_ptr<AccessTable> access;
  std::optional<std::vector<std::string>> plugin_global_scripts;
  std::optional<Image> tray_image;
};

// The icon images compiled into a program, largest fidelity chosen by size.
struct IconImage {
  std::uint32_t size;                    // width == height
  std::span<const std::uint8_t> png;     // an encoded PNG
};

// Decodes the image that best suits `size` (the smallest one at least that
// large, else the largest) and scales it to size x size.
Result<Image> load_window_icon(std::span<const IconImage> images, std::uint32_t size);

// The platform's standard icon size, or 32 when it reports none.
std::uint32_t system_icon_size();

}  // namespace deskview
