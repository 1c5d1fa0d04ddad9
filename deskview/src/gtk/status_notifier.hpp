// Tray entries on the freedesktop tray protocol (a StatusNotifierItem with
// its menu over dbusmenu), on the session bus.
#pragma once

#include <memory>

#include "core/backend.hpp"

namespace deskview::gtk {

// Exports one entry and registers it with the watcher, now and whenever a
// watcher appears later. No watcher or no session bus is not an error: the
// entry waits. Events arrive on the main thread.
Result<std::unique_ptr<detail::BackendTray>> create_status_notifier(const TrayIconBuilder::Options& options,
                                                                   detail::TrayCallbacks callbacks);

// Sends what is still queued for the session bus (replies to the tray host
// among it); called before the process ends.
void flush_session_bus();

}  // namespace deskview::gtk
