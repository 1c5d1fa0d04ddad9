// Two tray entries as the product makes them, with every event printed as
// one JSON line on stdout; the menu's quit item ends the process.
// --disable ID and --label ID=TEXT change one item of the menu.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtk/status_notifier.hpp"

namespace {

using deskview::Image;
using deskview::Menu;
using deskview::MenuItem;
using deskview::TrayIconEvent;

// Every channel differs from the others in every pixel, so that a swapped
// or shifted channel shows in the comparison.
Image pattern(std::uint32_t side, std::uint8_t seed) {
  // Pixels go out row by row, four bytes each, and the casts keep the sums modulo 256. With seed 0
  // the pixel at x=1, y=2 is 8, 100, 179, 252; with seed 40 the first byte at x=31 is 258, stored
  // as 2.
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      rgba.push_back(static_cast<std::uint8_t>(seed + x * 7 + 1));
      rgba.push_back(static_cast<std::uint8_t>(seed + y * 5 + 90));
      rgba.push_back(static_cast<std::uint8_t>(seed + (x ^ y) * 3 + 170));
      // The fourth byte ignores the seed, so both images share it. At side 32 it runs from 255
      // down to 193 and does not wrap.
      rgba.push_back(static_cast<std::uint8_t>(255 - x - y));
    }
  }
  return Image::owned(std::move(rgba), side, side);
}

std::string hex(const Image& image) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // High half first, two digits per byte: 165 becomes "a5", and a 32 by 32 image gives 8192
  // digits.
  for (std::uint8_t b : image.rgba()) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  // Stdout to a pipe is block-buffered, so without the flush a reader would wait for lines already
  // printed.
  std::fflush(stdout);
}

const char* button_name(deskview::MouseButton b) {
  switch (b) {
    case deskview::MouseButton::left: return "left";
    case deskview::MouseButton::right: return "right";
    case deskview::MouseButton::middle: return "middle";
  }
  return "?";
}

MenuItem item(std::string id, std::string text) {
  MenuItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

// Owns the entries while the main loop runs. It is global because quit_now is queued with a null
// data pointer and must still reach them.
std::vector<std::unique_ptr<deskview::detail::BackendTray>> entries;

gboolean quit_now(gpointer /*data*/) {
  // The framework's order: entries off the bus, what is queued sent, then gone.
  for (auto& entry : entries) entry->remove();
  deskview::gtk::flush_session_bus();
  // _exit flushes no stdio and runs no atexit handlers or static destructors, so output must go
  // out here and entries is never destroyed.
  std::fflush(nullptr);
  _exit(0);
}

// Each lambda carries its own copy of the id, so the returned callbacks do not depend on the
// caller's string.
deskview::detail::TrayCallbacks callbacks_for(const std::string& tray) {
  deskview::detail::TrayCallbacks callbacks;
  callbacks.icon_event = [tray](const TrayIconEvent& e) {
    const char* kind = e.kind == TrayIconEvent::Kind::click ? "click" : "other";
    print({{"tray", tray}, {"kind", kind}, {"button", button_name(e.button)},
           {"state", e.state == deskview::MouseButtonState::released ? "released" : "pressed"},
           {"x", e.x}, {"y", e.y}});
  };
  callbacks.menu_event = [tray](const std::string& id) {
    print({{"tray", tray}, {"menu", id}});
    // A later turn, as the framework's exit does: the handler returns first.
    if (id == "tray_quit") g_idle_add(quit_now, nullptr);
  };
  return callbacks;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes its own options out of argv here, so the loop below sees only what is left.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const Image main_image = pattern(32, 0);
  const Image tray_image = pattern(32, 40);

  deskview::TrayIconBuilder::Options main_options;
  main_options.id = "main";
  main_options.icon = main_image;
  main_options.title = "Zelmo AI";

  deskview::TrayIconBuilder::Options tray_options;
  tray_options.id = "main-tray";
  tray_options.icon = tray_image;
  tray_options.tooltip = "Zelmo AI";
  MenuItem separator;
  separator.kind = MenuItem::Kind::separator;
  tray_options.menu = Menu{{item("tray_toggle", "Show / Hide"), item("tray_new_chat", "New Conversation"), separator,
                         item("tray_quit", "Quit Zelmo AI")}};
  tray_options.menu_on_left_click = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    std::string value = argv[i + 1];
    std::string text;
    if (option == "--label") {
      // Only the first '=' splits: tray_toggle=A=B gives the id tray_toggle and the text A=B. The
      // text is copied out before resize cuts it off value.
      const auto eq = value.find('=');
      if (eq == std::string::npos) return 2;
      text = value.substr(eq + 1);
      value.resize(eq);
    } else if (option != "--disable") {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
    // The menu was set above, so the dereference holds. An id that matches no item changes
    // nothing.
    for (auto& m : tray_options.menu->items) {
      if (m.id != value) continue;
      if (option == "--disable") m.enabled = false;
      else m.text = text;
    }
  }

  for (const auto* options : {&main_options, &tray_options}) {
    auto entry = deskview::gtk::create_status_notifier(*options, callbacks_for(options->id));
    if (!entry) {
      std::fprintf(stderr, "tray entry %s: %s\n", options->id.c_str(), entry.error().text().c_str());
      return 1;
    }
    entries.push_back(std::move(entry.value()));
  }
  // Printed once both entries exist, so a reader can wait for it before acting.
  print({{"ready", true}, {"images", {{"main", hex(main_image)}, {"main-tray", hex(tray_image)}}}});
  // Nothing here calls gtk_main_quit; the quit item ends the process inside quit_now.
  gtk_main();
  return 0;
}
