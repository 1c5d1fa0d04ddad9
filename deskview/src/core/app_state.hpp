// What the application object owns. Internal to the framework; plugins and
// backends include it, the program never does.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend.hpp"
#include "deskview/app.hpp"

namespace deskview::detail {

struct WindowState {
  std::weak_ptr<AppState> app;
  std::string label;
  std::unique_ptr<BackendWindow> native;
  WindowBuilder::Options options;  // keeps the handlers alive for the window's life
};

struct TrayState {
  std::weak_ptr<AppState> app;
  std::string id;
  std::unique_ptr<BackendTray> native;
  TrayIconHandler handler;
};

struct AppState : std::enable_shared_from_this<AppState> {
  std::unique_ptr<Backend> backend;
  Context context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup;
  CommandHandler command_handler;
  RunEventHandler on_run_event;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;
  std::vector<std::shared_ptr<TrayState>> trays;
  std::vector<MenuEventHandler> menu_handlers;
  std::string bridge_key;
  std::optional<std::int32_t> ended_with;  // set when the process was ended during the build
  std::optional<std::int32_t> exit_code;    // set once an exit went ahead
  bool running = false;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Queues an exit request for a later turn of the loop.
  void request_exit(std::optional<std::int32_t> code);
  void emit(const RunEvent& event);
  void dispatch_menu_event(const std::string& id);
  void remove_trays();
  void handle_bridge(BridgeRequest request);
  [[nodiscard]] std::vector<InitScript> framework_scripts() const;
};

// The framework's answer to a call, as the bridge script reads it.
std::string bridge_reply(bool ok, const nlohmann::json& value);

// The page script that puts the bridge object on `window`.
std::string bridge_script(std::string_view key);

// Judges the calling document's origin, as the engine reported it.
PageOrigin judge_origin(std::string_view engine_origin);

inline constexpr std::string_view local_scheme = "deskview";
inline constexpr std::string_view bridge_scheme = "deskview-ipc";
inline constexpr std::string_view local_origin = "deskview://localhost";

}  // namespace deskview::detail
