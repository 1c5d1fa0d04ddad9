// Desktop notifications through org.freedesktop.Notifications on the session
// bus. Everything here runs on the main thread: the connection is made and
// the calls are answered asynchronously, so that a slow or absent daemon (or
// bus) never stalls the window.
#include "notifications.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/gobject_ptr.hpp"

namespace deskview::gtk {
namespace {

// Bounds both the connection to the bus and the daemon's answer; a daemon
// that bus activation has to start first still fits in it.
constexpr int timeout_ms = 5000;

using Done = std::function<void(Result<void>)>;

struct Pending {
  detail::Notification n;
  Done done;
};

// The cached connection, or the attempt to make one with the calls that wait
// for it. Lives for the process; only touched on the main thread.
struct Bus {
  std::string address;
  GObjectPtr<GDBusConnection> connection;
  // Set while a connection is being made; shared with its callback so that a
  // superseded attempt can tell that it is no longer wanted.
  std::shared_ptr<std::vector<Pending>> waiting;
  GObjectPtr<GCancellable> cancel;
  guint timer = 0;
};

Bus& bus() {
  static Bus* b = new Bus;  // never destroyed: GDBus may still call back at exit
  return *b;
}

void report(const Done& done, Result<void> outcome) {
  if (!done) return;
  // `done` is the framework's code, but it is called from a C callback: no
  // exception may leave.
  try {
    done(std::move(outcome));
  } catch (...) {
  }
}

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  UniqueChars fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

struct Call {
  Done done;
};

void on_notify_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* raw = nullptr;
  UniquePtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw));
  UniqueError error(raw);
  if (!reply) {
    report(call->done, Error(std::string("the notification daemon did not take the notification: ") +
                             (error ? error->message : "no answer")));
    return;
  }
  report(call->done, {});
}

void call_notify(GDBusConnection* connection, Pending p) {
  const std::string app_name = valid_utf8(p.n.app_name);
  const std::string title = valid_utf8(p.n.title);
  const std::string body = valid_utf8(p.n.body);
  GVariant* params = g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                   g_variant_new_strv(nullptr, 0),
                                   g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  // Auto-start stays allowed: daemons are usually started by bus activation.
  g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, on_notify_reply,
                         new Call{std::move(p.done)});
}

gboolean on_connect_timeout(gpointer) {
  Bus& b = bus();
  b.timer = 0;
  // The connection callback then fails every waiting call.
  if (b.cancel) g_cancellable_cancel(b.cancel.get());
  return G_SOURCE_REMOVE;
}

struct Attempt {
  std::shared_ptr<std::vector<Pending>> waiting;
  std::string address;
};

void on_connected(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(res, &raw));
  UniqueError error(raw);

  Bus& b = bus();
  const bool current = b.waiting == attempt->waiting;
  if (current) {
    if (b.timer) g_source_remove(b.timer);
    b.timer = 0;
    b.cancel.reset();
    b.waiting.reset();
    if (connection) b.connection.reset(G_DBUS_CONNECTION(g_object_ref(connection.get())));
  }
  std::vector<Pending> calls = std::move(*attempt->waiting);
  if (!current || !connection) {
    const bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string why = error ? error->message : "unknown error";
    if (!current) {
      why = "the session bus changed before the connection was made";
    } else if (cancelled) {
      why = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
    }
    for (auto& p : calls) report(p.done, Error("cannot connect to the session bus at " + attempt->address + ": " + why));
    return;
  }
  for (auto& p : calls) call_notify(connection.get(), std::move(p));
}

// The session bus's address from the environment; never a launched bus.
Result<std::string> session_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!env || !*env) return Error("no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
  std::string address = env;
  // An autolaunch address would start a bus of our own that no daemon is on.
  if (address.find("autolaunch:") != std::string::npos) {
    return Error("no session bus: DBUS_SESSION_BUS_ADDRESS asks for an autolaunched bus (" + address + ")");
  }
  GError* raw = nullptr;
  if (!g_dbus_is_supported_address(address.c_str(), &raw)) {
    UniqueError error(raw);
    return Error("no session bus: DBUS_SESSION_BUS_ADDRESS `" + address + "` is not usable: " +
                 (error ? error->message : "unsupported"));
  }
  return address;
}

}  // namespace

Result<void> send_notification(const detail::Notification& n, std::function<void(Result<void>)> done) {
  auto address = session_address();
  if (!address) return address.error();

  Bus& b = bus();
  if (b.address != *address || (b.connection && g_dbus_connection_is_closed(b.connection.get()))) {
    // A new bus (or a lost one): calls still waiting for the old attempt are
    // failed by its callback, which sees that it was superseded.
    if (b.cancel) g_cancellable_cancel(b.cancel.get());
    if (b.timer) g_source_remove(b.timer);
    b.timer = 0;
    b.cancel.reset();
    b.waiting.reset();
    b.connection.reset();
    b.address = *address;
  }

  Pending p{n, std::move(done)};
  if (b.connection) {
    call_notify(b.connection.get(), std::move(p));
    return {};
  }
  if (!b.waiting) {
    b.waiting = std::make_shared<std::vector<Pending>>();
    b.cancel.reset(g_cancellable_new());
    b.timer = g_timeout_add(timeout_ms, on_connect_timeout, nullptr);
    // exit-on-close stays off (unlike the shared session connection): losing
    // the bus must not end the program.
    g_dbus_connection_new_for_address(
        b.address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, b.cancel.get(), on_connected, new Attempt{b.waiting, b.address});
  }
  b.waiting->push_back(std::move(p));
  return {};
}

}  // namespace deskview::gtk
