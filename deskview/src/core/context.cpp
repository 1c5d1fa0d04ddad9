/*
 * Parses version strings and turns compiled-in PNG icons into RGBA images of a wanted size.
 * SemVer::parse peels off the build and pre-release labels before reading the three numbers.
 * load_window_icon chooses one source image, decodes and scales it with GdkPixbuf, then copies the
 * pixels into an Image that owns them. Both report bad input as an Error result.
 */
#include "deskview/context.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <charconv>

#include "gobject_ptr.hpp"

namespace deskview {
namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes, while "01" and empty text do not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters such as "1a"; ec covers values beyond 64 bits and
  // text with no leading digit, a sign included.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Walks the dot-separated parts: "rc.1" gives "rc" and "1". An empty part, as in "rc..1" or "rc.",
// fails.
bool valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (std::size_t start = 0;;) {
    auto dot = label.find('.', start);
    auto part = label.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!(g_ascii_isalnum(c) || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  auto fail = [&](const char* why) { return Error("invalid version `" + std::string(text) + "`: " + why); };
  SemVer v;
  std::string_view core = text;
  // The build label goes first because it may contain a dash. In "1.2.3+a-b", looking for the dash
  // first would cut the build label in two.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_label(v.build)) return fail("bad build label");
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_label(v.pre)) return fail("bad pre-release label");
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return fail("expected MAJOR.MINOR.PATCH");
    auto n = parse_number(core.substr(0, dot));
    if (!n) return fail("each of MAJOR, MINOR and PATCH must be a number without leading zeros");
    *parts[i] = *n;
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return v;
}

// Takes the smallest image that is at least the wanted size, else the largest there is, so that
// scaling goes down where possible. From 16, 32 and 256, a size of 48 picks 256, and so does 512.
Result<Image> load_window_icon(std::span<const IconImage> images, std::uint32_t size) {
  if (images.empty()) return Error("no icon images are compiled in");
  const IconImage* best = nullptr;
  for (const auto& img : images) {
    if (img.size >= size && (!best || img.size < best->size)) best = &img;
  }
  if (!best) {
    for (const auto& img : images) {
      if (!best || img.size > best->size) best = &img;
    }
  }
  GError* raw = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw));
  UniqueError err(raw);
  if (!loader) return Error(std::string("cannot decode PNG: ") + (err ? err->message : "no loader"));
  // Closing is what completes the decoding, so its result counts as much as the write's. A failure
  // of either leaves its error in raw, which is still null here because the loader was created.
  if (!gdk_pixbuf_loader_write(loader.get(), best->png.data(), best->png.size(), &raw) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw)) {
    UniqueError e(raw);
    return Error(std::string("cannot decode icon: ") + (e ? e->message : "bad data"));
  }
  // The loader owns this pixbuf, hence the extra reference below when it is used unscaled.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return Error("cannot decode icon");
  GObjectPtr<GdkPixbuf> scaled(
      static_cast<int>(size) == gdk_pixbuf_get_width(decoded) && static_cast<int>(size) == gdk_pixbuf_get_height(decoded)
          ? GDK_PIXBUF(g_object_ref(decoded))
          : gdk_pixbuf_scale_simple(decoded, static_cast<int>(size), static_cast<int>(size), GDK_INTERP_HYPER));
  if (!scaled) return Error("cannot scale icon");
  // The copy below needs four bytes a pixel. FALSE means that no colour is turned transparent.
  if (gdk_pixbuf_get_n_channels(scaled.get()) != 4 || !gdk_pixbuf_get_has_alpha(scaled.get())) {
    GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
    scaled = std::move(with_alpha);
  }
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(scaled.get());
  // Widening size first keeps the product out of 32-bit arithmetic; a size of 32 gives 4096 bytes.
  std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    // Rows are copied one by one because a pixbuf row may end in padding, while the image's rows
    // are packed: 128 bytes each at size 32.
    std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, std::size_t{size} * 4, rgba.begin() + static_cast<std::ptrdiff_t>(y) * size * 4);
  }
  return Image::owned(std::move(rgba), size, size);
}

std::uint32_t system_icon_size() {
  // X11 has no large-icon metric of its own; window managers scale what
  // they get, so the conventional large size serves.
  return 32;
}

}  // namespace deskview
