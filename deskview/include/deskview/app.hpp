// The application: builder, run loop and the handles that callbacks receive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "deskview/context.hpp"
#include "deskview/events.hpp"
#include "deskview/image.hpp"
#include "deskview/ipc.hpp"
#include "deskview/plugin.hpp"
#include "deskview/result.hpp"
#include "deskview/tray.hpp"
#include "deskview/window.hpp"

namespace deskview {

namespace detail { struct AppState; }

// A cheap, cloneable reference to the running application.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppState> state);

  [[nodiscard]] std::optional<Window> get_webview_window(std::string_view label) const;
  // Asks for an exit with a code; queued and handled on a later turn.
  void exit(std::int32_t code) const;
  // Asks for a restart; marked with restart_exit_code and never prevented.
  void restart() const;

  [[nodiscard]] std::optional<Image> default_window_icon() const;
  [[nodiscard]] const Context& context() const;

  // Application-wide: every menu event of the application.
  void on_menu_event(MenuEventHandler handler) const;

  [[nodiscard]] Plugin* plugin(std::string_view name) const;
  template <class P>
  [[nodiscard]] P* plugin_as(std::string_view name) const { return dynamic_cast<P*>(plugin(name)); }

  // Runs `fn` on the main thread: at once when called there, else posted.
  void run_on_main_thread(std::function<void()> fn) const;

  // Removes the tray entries and ends the process at once, without a run
  // event; for a second copy that hands over and leaves.
  void end_process_now(std::int32_t code) const;

  [[nodiscard]] detail::AppState& state() const { return *state_; }
  [[nodiscard]] const std::shared_ptr<detail::AppState>& shared_state() const { return state_; }

 private:
  std::shared_ptr<detail::AppState> state_;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
// Returns false when the name is unknown; the framework then answers with the
// not-found text. Otherwise the handler has answered (or will answer) the call.
using CommandHandler = std::function<bool(Invoke&)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;

class App {
 public:
  explicit App(std::shared_ptr<detail::AppState> state);
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  [[nodiscard]] AppHandle handle() const;
  // Runs the event loop until an exit request is not prevented; returns the
  // exit code after the framework's clean-up.
  std::int32_t run(RunEventHandler on_run_event);

 private:
  std::shared_ptr<detail::AppState> state_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Creates the framework's own tray entry from the configuration's tray
  // section, then initialises the plugins in registration order.
  Result<App> build(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace deskview
