/*
 * Builds menus and tray entries and routes the backend's tray events to the app. TrayIconBuilder
 * collects options, and build creates the shared TrayState, wires the callbacks and asks the
 * backend for the native entry. TrayIcon objects are handles onto that shared state, so a handler
 * set through one serves them all.
 */
#include "deskview/tray.hpp"

#include <set>

#include "app_state.hpp"

namespace deskview {

Result<MenuItem> MenuItem::with_id(const AppHandle& /*app*/, std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) {
  if (id.empty()) return Error("a menu item needs an id");
  MenuItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  item.accelerator = std::move(accelerator);
  return item;
}

Result<MenuItem> MenuItem::separator(const AppHandle& /*app*/) {
  MenuItem item;
  item.kind = Kind::separator;
  return item;
}

Result<Menu> Menu::with_items(const AppHandle& /*app*/, std::vector<MenuItem> items) {
  std::set<std::string> seen;
  // Separators are left out of the test, since they have no id and a menu may hold several.
  for (const auto& item : items) {
    // Menu events carry only the id, so two items with one id could not be told apart.
    if (item.kind == MenuItem::Kind::item && !seen.insert(item.id).second) {
      return Error("menu item id `" + item.id + "` is used twice");
    }
  }
  return Menu{std::move(items)};
}

TrayIcon::TrayIcon(std::shared_ptr<detail::TrayState> state) : state_(std::move(state)) {}
const std::string& TrayIcon::id() const { return state_->id; }
void TrayIcon::on_tray_icon_event(TrayIconHandler handler) { state_->handler = std::move(handler); }
AppHandle TrayIcon::app_handle() const { return AppHandle(state_->app.lock()); }

TrayIconBuilder::TrayIconBuilder(std::string id) { options_.id = std::move(id); }
TrayIconBuilder& TrayIconBuilder::icon(Image image) { options_.icon = std::move(image); return *this; }
TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) { options_.tooltip = std::move(text); return *this; }
TrayIconBuilder& TrayIconBuilder::title(std::string text) { options_.title = std::move(text); return *this; }
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) { options_.menu = std::move(menu); return *this; }
TrayIconBuilder& TrayIconBuilder::show_menu_on_left_click(bool on) { options_.menu_on_left_click = on; return *this; }

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  auto& state = app.state();
  // Checked before the backend is asked, so a duplicate leaves no native entry behind.
  for (const auto& t : state.trays) {
    if (t->id == options_.id) return Error("a tray entry with id `" + options_.id + "` already exists");
  }
  // An image that is not whole RGBA cannot be shown; the entry goes without one.
  if (options_.icon && !options_.icon->valid()) options_.icon.reset();

  auto tray = std::make_shared<detail::TrayState>();
  tray->app = app.shared_state();
  tray->id = options_.id;
  // The state owns the native entry, and the callbacks are handed to that entry's creation. A
  // strong pointer in them could form a cycle that keeps both alive.
  std::weak_ptr<detail::TrayState> weak = tray;
  detail::TrayCallbacks callbacks;
  callbacks.icon_event = [weak](const TrayIconEvent& event) {
    auto self = weak.lock();
    if (!self) return;
    auto app_state = self->app.lock();
    if (!app_state) return;
    // The event arrives const, so a copy takes the tray's id before it goes to the app and then to
    // the tray's own handler.
    TrayIconEvent e = event;
    e.tray_id = self->id;
    app_state->emit(e);
    if (self->handler) {
      TrayIcon icon(self);
      // Runs a copy, because the handler may call on_tray_icon_event and replace itself while it
      // is running.
      auto handler = self->handler;
      handler(icon, e);
    }
  };
  callbacks.menu_event = [weak](const std::string& id) {
    auto self = weak.lock();
    if (!self) return;
    // Menu events go to the app as a whole and carry the item id without the tray's.
    if (auto app_state = self->app.lock()) app_state->dispatch_menu_event(id);
  };
  auto native = state.backend->create_tray(options_, std::move(callbacks));
  // On failure nothing has been added to the app's list, and the new state is dropped on return.
  if (!native) return native.error();
  tray->native = std::move(native.value());
  // The app's list keeps the entry alive after the caller lets go of the returned TrayIcon.
  state.trays.push_back(tray);
  return TrayIcon(tray);
}

}  // namespace deskview
