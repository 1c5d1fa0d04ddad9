// Desktop notifications through org.freedesktop.Notifications.
#pragma once

#include <functional>

#include "core/backend.hpp"

namespace deskview::gtk {

// Hands the notification to the daemon without blocking the main thread.
// The returned error is one of the hand-over itself (no session bus); what
// happens after the hand-over is reported to `done` on the main thread.
Result<void> send_notification(const detail::Notification& n, std::function<void(Result<void>)> done);

}  // namespace deskview::gtk
