/*
 * Builds the tray icon and its menu, then routes their events to window and app actions. The
 * handlers are registered last, so an early error return from build_tray leaves neither attached.
 * Item ids link the two halves: an id without a matching branch in on_tray_menu_event does
 * nothing.
 */
#include "tray.hpp"

#include "commands.hpp"
#include "main_window.hpp"

namespace zelmo {

deskview::Result<void> build_tray(deskview::AppHandle& app) {
  using deskview::MenuItem;
  auto toggle = MenuItem::with_id(app, "tray_toggle", "Show / Hide", true, std::nullopt);
  if (!toggle) return toggle.error();
  auto new_chat = MenuItem::with_id(app, "tray_new_chat", "New Conversation", true, std::nullopt);
  if (!new_chat) return new_chat.error();
  auto separator = MenuItem::separator(app);
  if (!separator) return separator.error();
  auto quit = MenuItem::with_id(app, "tray_quit", "Quit Zelmo AI", true, std::nullopt);
  if (!quit) return quit.error();
  auto menu = deskview::Menu::with_items(app, {toggle.value(), new_chat.value(), separator.value(), quit.value()});
  if (!menu) return menu.error();

  deskview::TrayIconBuilder builder("main-tray");
  auto icon = app.default_window_icon();
  if (!icon) return deskview::Error("the application has no default window icon for the tray");
  // Left click is kept from opening the menu because on_tray_icon_event uses it to show the
  // window.
  builder.icon(std::move(*icon)).tooltip("Zelmo AI").menu(std::move(menu.value())).show_menu_on_left_click(false);
  auto tray = builder.build(app);
  if (!tray) return tray.error();
  app.on_menu_event(on_tray_menu_event);
  tray->on_tray_icon_event(on_tray_icon_event);
  return {};
}

void on_tray_menu_event(deskview::AppHandle& app, const deskview::MenuEvent& event) {
  if (event.id == "tray_quit") {
    app.exit(0);
  } else if (event.id == "tray_new_chat") {
    show_main_window(app);
    new_conversation(app);
  } else if (event.id == "tray_toggle") {
    auto window = app.get_webview_window(main_window_label);
    if (!window) return;
    // A failed visibility query counts as hidden, so the toggle then shows the window.
    if (window->is_visible().value_or(false)) {
      (void)window->hide();
    } else {
      show_main_window(app);
    }
  }
}

void on_tray_icon_event(deskview::TrayIcon& tray, const deskview::TrayIconEvent& event) {
  using deskview::TrayIconEvent;
  // Requiring the released state keeps the button press from matching too, so one click acts once.
  if (event.kind == TrayIconEvent::Kind::click && event.button == deskview::MouseButton::left &&
      event.state == deskview::MouseButtonState::released) {
    show_main_window(tray.app_handle());
  }
}

}  // namespace zelmo
