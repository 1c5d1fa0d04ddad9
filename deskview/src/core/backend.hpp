// The one interface between the portable core and a platform backend. The
// core makes every decision; the backend only does what the platform must.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/events.hpp"
#include "deskview/image.hpp"
#include "deskview/result.hpp"
#include "deskview/tray.hpp"
#include "deskview/window.hpp"

namespace deskview::detail {

// A call that arrived over the bridge transport, with what the engine (not
// the page) says about where it came from.
struct BridgeRequest {
  std::string origin;        // from the engine; empty when it gave none
  std::string body;          // the message as the page sent it
  std::string webview_label; // the calling view
  // Finishes the transport request; called exactly once.
  std::function<void(int status, std::string body)> finish;
};

struct WindowCallbacks {
  // Asked before every main-frame navigation with the raw URL; true lets it go.
  std::function<bool(std::string_view url)> navigation;
  // Asked for every new-window request; the backend never opens one itself.
  std::function<void(std::string_view url, const WindowFeatures&)> new_window;
  std::function<void(PageLoadPayload::Event, std::string_view url)> page_load;
  // The user closed the window; the backend has destroyed it.
  std::function<void()> destroyed;
  std::function<void(std::string what)> drag_drop;
};

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800, height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool center = false;
  bool visible = true;
  std::vector<InitScript> scripts;   // includes the framework's bridge and plugin scripts
  std::optional<Image> icon;
  std::string data_identifier;       // names the webview's data folder
};

class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> set_zoom(double factor) = 0;
  virtual Result<void> eval(const std::string& script) = 0;
  virtual Result<void> close() = 0;
};

struct TrayCallbacks {
  std::function<void(const TrayIconEvent&)> icon_event;
  std::function<void(const std::string& item_id)> menu_event;
};

class BackendTray {
 public:
  virtual ~BackendTray() = default;
  virtual void remove() = 0;
};

struct Notification {
  std::int32_t id = 0;
  std::string app_name;
  std::string title;
  std::string body;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Registers the local asset scheme and the bridge transport; called once
  // before any window exists.
  virtual void set_asset_server(std::function<void(std::string_view path, std::function<void(int status, std::string mime, std::vector<std::uint8_t> body)>)> serve) = 0;
  virtual void set_bridge_server(std::function<void(BridgeRequest)> handle) = 0;

  virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowOptions& options, WindowCallbacks callbacks) = 0;
  virtual Result<std::unique_ptr<BackendTray>> create_tray(const TrayIconBuilder::Options& options, TrayCallbacks callbacks) = 0;

  // Hands a URL to the system's default handler for its scheme.
  virtual Result<void> open_uri(const std::string& uri) = 0;
  // Hands a notification over; `done` reports a failure after the hand-over.
  virtual Result<void> notify(const Notification& n, std::function<void(Result<void>)> done) = 0;

  // Thread-safe; runs `fn` on the main thread on a later turn of the loop.
  virtual void post(std::function<void()> fn) = 0;
  [[nodiscard]] virtual bool on_main_thread() const = 0;
  // Runs the loop until quit(); `ready` is called once when it starts.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
  // Ends the process at once with `code` (output flushed).
  virtual void exit_process(std::int32_t code) = 0;
};

// The backend that the build's source list picks.
std::unique_ptr<Backend> make_default_backend();

}  // namespace deskview::detail
