// Replaced by the real notification backend.
#include "notifications.hpp"
namespace deskview::gtk {
Result<void> send_notification(const detail::Notification&, std::function<void(Result<void>)>) {
  return Error("notifications are not available");
}
}  // namespace deskview::gtk
