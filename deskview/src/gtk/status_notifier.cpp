/*
 * Puts tray entries on the session bus and turns the tray host's calls into the application's
 * callbacks. Creating an entry fills an EntryState and asks for the bus asynchronously; on_bus()
 * then leads to export_entry(), which exports the menu, then the item, then watches for the tray
 * watcher and registers with each one that appears. C callbacks reach the state through a weak
 * EntryRef, so they find nothing once the entry is removed. remove_entry() undoes these steps,
 * whichever of them had been reached. The connection is cached separately so that
 * flush_session_bus() can push out queued replies.
 */
#include "status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/gobject_ptr.hpp"
#include "deskview/log.hpp"

namespace deskview::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr std::string_view log_target = "deskview::tray";
// A watcher that takes the call but never answers must not keep it pending
// for the life of the entry.
constexpr int watcher_timeout_ms = 10000;

// GDBus checks incoming calls against this description, so a method or property added here also
// needs a branch in on_item_call() or on_item_property(), and the type must match the variant
// returned there.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Parsed once on first use. The result points into the cached node, so callers must not free it;
// it is null if the XML does not parse.
GDBusInterfaceInfo* item_interface_info() {
  static const UniquePtr<GDBusNodeInfo> node(g_dbus_node_info_new_for_xml(item_xml, nullptr));
  return node && node->interfaces ? node->interfaces[0] : nullptr;
}

// The connection that replies to hosts go out on; the menu server takes the
// same shared one, so flushing it covers both.
GObjectPtr<GDBusConnection>& session_connection() {
  static GObjectPtr<GDBusConnection> connection;
  return connection;
}

// Keeps a reference to the item together with its signal handler, so that remove_entry() can
// disconnect it even while the menu library still holds the item. The handler stays 0 for
// separators.
struct MenuNode {
  GObjectPtr<DbusmenuMenuitem> item;
  gulong handler = 0;
};

// Everything one entry needs from creation to removal. StatusNotifier holds the lasting strong
// reference; callbacks take a temporary one through EntryRef::live().
struct EntryState {
  std::string id;
  std::string title;
  std::string tooltip;
  std::int32_t icon_width = 0;
  std::int32_t icon_height = 0;
  // Empty means no icon; the width and height are then 0 as well.
  std::vector<std::uint8_t> argb;
  std::optional<Menu> menu;
  std::string item_path;
  std::string menu_path;
  detail::TrayCallbacks callbacks;

  // Covers both the request for the bus and the registration calls to the watcher, so one cancel
  // ends whichever is pending.
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GDBusConnection> connection;
  // Zero in this id or the next means there is nothing to undo.
  guint registration = 0;
  guint watch = 0;
  GObjectPtr<DbusmenuServer> server;
  GObjectPtr<DbusmenuMenuitem> root;
  std::vector<MenuNode> nodes;
  // Maps the integer ids used on the bus to the application's own item ids. Separators have no
  // entry here.
  std::map<gint, std::string> menu_ids;
  // Needed besides the weak pointer: after remove() the StatusNotifier may live on and keep the
  // state alive, yet callbacks must already treat the entry as gone.
  bool removed = false;
};

// What every C callback gets: the entry may be gone by the time GLib calls.
struct EntryRef {
  std::weak_ptr<EntryState> entry;
  [[nodiscard]] std::shared_ptr<EntryState> live() const {
    auto state = entry.lock();
    return state && !state->removed ? state : nullptr;
  }
};

// Each registration gets an EntryRef of its own, which GLib frees through this function or the
// closure variant below.
void free_ref(gpointer data) { delete static_cast<EntryRef*>(data); }
void free_ref_closure(gpointer data, GClosure* /*closure*/) { free_ref(data); }

// Removing an entry cancels its pending calls, so callers use this to keep that expected outcome
// out of the log. A null error counts as not cancelled.
bool is_cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// A handler that throws must not unwind through GLib's frames.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error(log_target, std::string(what) + " handler failed: " + e.what());
  } catch (...) {
    log::error(log_target, std::string(what) + " handler failed");
  }
}

// Moves alpha to the front of each pixel: the bytes 10, 20, 30, 255 become 255, 10, 20, 30.
// Working on bytes gives the same order on any machine. Leftover bytes that do not make a full
// pixel stay zero in the output.
std::vector<std::uint8_t> to_argb_network_order(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// The protocol reads one underscore as a mnemonic marker; a label is shown as written.
std::string escape_mnemonics(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Doubling makes it literal: "save_as" is sent as "save__as".
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

GVariant* pixmaps(const EntryState& state) {
  // The property must still have its declared type without an icon, so an empty array is returned
  // rather than null.
  if (state.argb.empty()) return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  // The pixel data is copied into the variant, so the reply does not depend on the entry staying
  // alive. The floating values built here are taken over by the containers around them.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, state.argb.data(), state.argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", state.icon_width, state.icon_height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// Translates a host's call into a click event. Scroll is accepted and answered but leaves the
// button unset, so it produces no event.
void on_item_call(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                  const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  const std::string_view name(method);
  std::optional<MouseButton> button;
  if (name == "Activate") {
    button = MouseButton::left;
  } else if (name == "SecondaryActivate") {
    button = MouseButton::middle;
  } else if (name == "ContextMenu") {
    // The host shows the exported menu itself; the click is still reported.
    button = MouseButton::right;
  } else if (name != "Scroll") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  TrayIconEvent event;
  if (button) {
    gint32 x = 0;
    gint32 y = 0;
    // The "(ii)" format relies on the item description, which gives these three methods two
    // integers each; GDBus rejects a call with other arguments before it gets here.
    g_variant_get(parameters, "(ii)", &x, &y);
    event.kind = TrayIconEvent::Kind::click;
    event.button = *button;
    event.state = MouseButtonState::released;
    event.x = x;
    event.y = y;
  }
  // Replied first: a handler that ends the process must not leave the host waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!button) return;
  // Holding the shared pointer keeps the state alive even if the handler destroys the tray entry.
  auto state = static_cast<EntryRef*>(data)->live();
  if (!state || !state->callbacks.icon_event) return;
  // Called through a copy, because a handler that removes its own entry makes remove_entry() clear
  // the callbacks, which would destroy the function while it runs.
  auto handler = state->callbacks.icon_event;
  guarded("tray icon event", [&] { handler(event); });
}

// GDBus requires an error to be set whenever null is returned, hence both failure paths fill it
// in.
GVariant* on_item_property(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                           const gchar* /*interface*/, const gchar* property, GError** error, gpointer data) {
  auto state = static_cast<EntryRef*>(data)->live();
  if (!state) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the tray entry was removed");
    return nullptr;
  }
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(state->id.c_str());
  if (name == "Title") return g_variant_new_string(state->title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(*state);
  // The tooltip text goes into the title field of the tuple; the pixmap list is left empty.
  if (name == "ToolTip") {
    GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new("(s@a(iiay)ss)", "", none, state->tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // An object path cannot be an empty string, so "/" is sent when there is no menu.
  if (name == "Menu") return g_variant_new_object_path(state->menu ? state->menu_path.c_str() : "/");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// There is no setter because the item description declares every property read-only. GDBus hands
// both functions the EntryRef given at registration.
const GDBusInterfaceVTable item_vtable = {on_item_call, on_item_property, nullptr, {}};

void on_menu_activated(DbusmenuMenuitem* item, guint /*timestamp*/, gpointer data) {
  auto state = static_cast<EntryRef*>(data)->live();
  if (!state || !state->callbacks.menu_event) return;
  auto found = state->menu_ids.find(dbusmenu_menuitem_get_id(item));
  if (found == state->menu_ids.end()) return;
  // Both the id and the handler are copied, since a handler that removes the entry clears the map
  // and the callbacks.
  const std::string id = found->second;
  auto handler = state->callbacks.menu_event;
  guarded("tray menu event", [&] { handler(id); });
}

// Requires state->menu to be set. The tree is completed before it is given to the server.
void export_menu(const std::shared_ptr<EntryState>& state) {
  // Id 0 is the root's, so the items count from 1.
  state->root.reset(dbusmenu_menuitem_new_with_id(0));
  // Our own ids, so that the integer a host sends back names one item of this menu.
  gint next_id = 1;
  for (const auto& entry : state->menu->items) {
    MenuNode node;
    // Separators use up a number too: Open, separator, Quit become 1, 2 and 3, and menu_ids holds
    // 1 and 3.
    const gint id = next_id++;
    node.item.reset(dbusmenu_menuitem_new_with_id(id));
    DbusmenuMenuitem* item = node.item.get();
    if (entry.kind == MenuItem::Kind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, escape_mnemonics(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled ? TRUE : FALSE);
      state->menu_ids.emplace(id, entry.id);
      // The closure owns its EntryRef and frees it when the handler is disconnected or the item
      // goes away. Passing the state itself as a strong reference would make a cycle through the
      // nodes.
      node.handler = g_signal_connect_data(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_activated),
                                           new EntryRef{state}, free_ref_closure, GConnectFlags{});
    }
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    dbusmenu_menuitem_child_append(state->root.get(), item);
    state->nodes.push_back(std::move(node));
  }
  state->server.reset(dbusmenu_server_new(state->menu_path.c_str()));
  dbusmenu_server_set_root(state->server.get(), state->root.get());
}

void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  // Gets its own copy of the entry's id, as the entry may be gone when the reply comes. Owning it
  // here frees it on every path.
  std::unique_ptr<std::string> id(static_cast<std::string*>(data));
  GError* raw = nullptr;
  UniquePtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
  UniqueError error(raw);
  if (error && !is_cancelled(error.get())) {
    // The entry stays exported; a watcher that comes back is asked again.
    log::warn(log_target, "the tray watcher did not take the entry `" + *id + "`: " + error->message);
  }
}

// Runs for a watcher already present and again for each new owner of the name, so a restarted tray
// learns of the entry without further work.
void on_watcher_appeared(GDBusConnection* connection, const gchar* /*name*/, const gchar* owner, gpointer data) {
  auto state = static_cast<EntryRef*>(data)->live();
  if (!state) return;
  // Sent to the owner that appeared, not to whoever owns the name by the time it arrives.
  g_dbus_connection_call(connection, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", state->item_path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         watcher_timeout_ms, state->cancellable.get(), on_registered, new std::string(state->id));
}

void export_entry(const std::shared_ptr<EntryState>& state, GObjectPtr<GDBusConnection> connection) {
  GDBusInterfaceInfo* info = item_interface_info();
  if (!info) {
    log::error(log_target, "the tray item interface does not parse");
    return;
  }
  // Kept because remove_entry() must unregister on the same connection.
  state->connection = std::move(connection);
  // The menu first: its server exports on a later turn, and a host reads
  // the menu only after the registration, which takes two round trips more.
  if (state->menu) export_menu(state);
  GError* raw = nullptr;
  state->registration = g_dbus_connection_register_object(state->connection.get(), state->item_path.c_str(), info,
                                                          &item_vtable, new EntryRef{state}, free_ref, &raw);
  UniqueError error(raw);
  // Without the object on the bus a host could not read the entry, so no watch is started and no
  // watcher hears of it.
  if (state->registration == 0) {
    log::warn(log_target, "cannot export the tray entry `" + state->id + "`: " + error->message);
    return;
  }
  // Started after the object is registered, so that a watcher told of the path finds something
  // there.
  state->watch = g_bus_watch_name_on_connection(state->connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_watcher_appeared, nullptr, new EntryRef{state}, free_ref);
}

void on_bus(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  // Takes over the EntryRef made in create_status_notifier(), which has no free function for this
  // call.
  std::unique_ptr<EntryRef> ref(static_cast<EntryRef*>(data));
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> connection(g_bus_get_finish(result, &raw));
  UniqueError error(raw);
  if (!connection) {
    // Cancellation means the entry was removed while the request was pending.
    if (!is_cancelled(error.get())) {
      log::warn(log_target, std::string("no session bus; the tray entry is not shown: ") + error->message);
    }
    return;
  }
  // Done even if the entry has been removed meanwhile. One reference is enough, since g_bus_get()
  // gives the process a shared connection.
  if (!session_connection()) session_connection().reset(G_DBUS_CONNECTION(g_object_ref(connection.get())));
  if (auto state = ref->live()) export_entry(state, std::move(connection));
}

// Callable at any stage and more than once: steps that were never reached left a zero id or an
// empty pointer.
void remove_entry(EntryState& state) {
  if (state.removed) return;
  // Set before anything is torn down, so that a callback arriving during or after the teardown
  // gets null from live().
  state.removed = true;
  if (state.cancellable) g_cancellable_cancel(state.cancellable.get());
  if (state.watch != 0) g_bus_unwatch_name(std::exchange(state.watch, 0));
  if (state.registration != 0) g_dbus_connection_unregister_object(state.connection.get(), std::exchange(state.registration, 0));
  for (auto& node : state.nodes) {
    // The library may hold references of its own to the items, so clearing the nodes would not be
    // sure to end the signals.
    if (node.handler != 0) g_signal_handler_disconnect(node.item.get(), node.handler);
  }
  // Dropping the server takes the menu off the bus.
  state.server.reset();
  state.root.reset();
  state.nodes.clear();
  state.menu_ids.clear();
  // Released after the unregistering above, which needs it.
  state.connection.reset();
  // Lets go of whatever the application's functions captured, without waiting for the last
  // reference to the state.
  state.callbacks = {};
}

// Ties the entry's lifetime to the object handed to the application: destroying it has the same
// effect as remove(), and doing both is harmless.
class StatusNotifier final : public detail::BackendTray {
 public:
  explicit StatusNotifier(std::shared_ptr<EntryState> state) : state_(std::move(state)) {}
  ~StatusNotifier() override { remove_entry(*state_); }
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  void remove() override { remove_entry(*state_); }

 private:
  std::shared_ptr<EntryState> state_;
};

}  // namespace

// Returns before anything is on the bus. Later failures go to the log, not to the caller.
Result<std::unique_ptr<detail::BackendTray>> create_status_notifier(const TrayIconBuilder::Options& options,
                                                                   detail::TrayCallbacks callbacks) {
  // One path per entry: every entry of the process shares one connection
  // (the menu server allows no other), so the path tells them apart.
  static unsigned serial = 0;
  auto state = std::make_shared<EntryState>();
  state->id = options.id;
  state->title = options.title.value_or("");
  state->tooltip = options.tooltip.value_or("");
  constexpr auto max_side = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // The protocol carries signed 32-bit sides, so a larger icon could not be described. It is left
  // out, as an invalid one is, and the entry is created without it.
  if (options.icon && options.icon->valid() && options.icon->width() <= max_side && options.icon->height() <= max_side) {
    state->icon_width = static_cast<std::int32_t>(options.icon->width());
    state->icon_height = static_cast<std::int32_t>(options.icon->height());
    state->argb = to_argb_network_order(options.icon->rgba());
  }
  state->menu = options.menu;
  // The first entry gets /StatusNotifierItem/1 with its menu at /StatusNotifierItem/1/Menu. The
  // number keeps rising after a removal, so a later entry does not take over an old path.
  state->item_path = "/StatusNotifierItem/" + std::to_string(++serial);
  state->menu_path = state->item_path + "/Menu";
  state->callbacks = std::move(callbacks);
  state->cancellable.reset(g_cancellable_new());
  // The weak reference lets the entry be dropped while the request is pending. It must be made
  // before the state is moved into the StatusNotifier below.
  g_bus_get(G_BUS_TYPE_SESSION, state->cancellable.get(), on_bus, new EntryRef{state});
  return std::unique_ptr<detail::BackendTray>(new StatusNotifier(std::move(state)));
}

void flush_session_bus() {
  auto& connection = session_connection();
  // Nothing has been sent if the bus was never reached.
  if (!connection) return;
  GError* raw = nullptr;
  // Blocks until the queue is written out: GDBus sends from a worker thread, so a reply just
  // returned may still be queued when the process is about to end.
  if (!g_dbus_connection_flush_sync(connection.get(), nullptr, &raw)) {
    UniqueError error(raw);
    log::warn(log_target, std::string("cannot flush the session bus: ") + error->message);
  }
}

}  // namespace deskview::gtk
