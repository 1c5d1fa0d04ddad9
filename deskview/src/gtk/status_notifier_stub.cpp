// Replaced by the real tray backend.
#include "status_notifier.hpp"
namespace deskview::gtk {
namespace {
class NoTray final : public detail::BackendTray {
 public:
  void remove() override {}
};
}  // namespace
Result<std::unique_ptr<detail::BackendTray>> create_status_notifier(const TrayIconBuilder::Spec&, detail::TrayCallbacks) {
  return std::unique_ptr<detail::BackendTray>(new NoTray);
}
void flush_session_bus() {}
}  // namespace deskview::gtk
