// The tables that the build-time generator writes from config/, public/ and
// icons/. Everything here is constant data; nothing is parsed or read from a
// file while the program runs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "deskview/access.hpp"
#include "deskview/assets.hpp"
#include "deskview/context.hpp"

namespace zelmo::generated {

// The configuration record (product name, version, identifier, security,
// tray section, frontend, bundle icons, plugin section).
deskview::AppConfig config();

struct PackageTexts {
  std::string_view name;
  std::string_view version;  // parsed as a semantic version while the context is built
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};
PackageTexts package_texts();

// The permission catalogs of the framework and its plugins.
deskview::CatalogTable catalogs();
// The capabilities resolved into grants; fails only when a window or webview
// label pattern does not compile.
deskview::Result<deskview::ResolvedAccess> resolved_access();

// The frontend folder, each file one Brotli stream.
std::span<const deskview::EmbeddedAsset> assets();

// The window icon images (the counterpart of the executable's icon group).
std::span<const deskview::IconImage> window_icons();

// The tray image of the configuration's tray section, decoded.
struct RgbaPixels {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width;
  std::uint32_t height;
};
RgbaPixels tray_image();

}  // namespace zelmo::generated
