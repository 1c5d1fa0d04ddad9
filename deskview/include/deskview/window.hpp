/*
 * Declares window handles and the builder that sets up and creates them. The builder gathers size,
 * scripts and page callbacks in an Options record, and build() yields a Window or an Error. A
 * Window is a thin handle over shared state, so its operations can be const: they act on that
 * state and leave the handle as it is.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deskview/result.hpp"
#include "deskview/url.hpp"

namespace deskview {

class AppHandle;
namespace detail { struct WindowState; struct AppState; }

enum class NewWindowResponse { allow, create, deny };

struct WindowFeatures {
  // Each may be missing without the other, so test both before use.
  std::optional<int> width;
  std::optional<int> height;
};

struct PageLoadPayload {
  enum class Event { started, finished };
  Event event;
  std::string url;
};

class Window;

using NavigationHandler = std::function<bool(const Url&)>;
using NewWindowHandler = std::function<NewWindowResponse(const Url&, const WindowFeatures&)>;
using PageLoadHandler = std::function<void(Window&, const PageLoadPayload&)>;

// A window with its webview, addressed by label. Operations called off the
// main thread are posted to the loop, queries wait for the answer.
class Window {
 public:
  [[nodiscard]] const std::string& label() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  // The platform's visible state: a minimized window counts as visible.
  [[nodiscard]] Result<bool> is_visible() const;
  // As a condition, a Result tells whether the query succeeded and not what it found: with a plain
  // `if (w.is_minimized())` a window that is not minimized also passes. Test ok() first, then read
  // value().
  [[nodiscard]] Result<bool> is_minimized() const;
  [[nodiscard]] Result<bool> is_fullscreen() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_zoom(double factor) const;
  // Runs the script later in the page; its own outcome is not reported.
  Result<void> eval(std::string script) const;
  Result<void> close() const;

  [[nodiscard]] AppHandle app_handle() const;

  explicit Window(std::shared_ptr<detail::WindowState> state);

 private:
  std::shared_ptr<detail::WindowState> state_;
};

struct InitScript {
  std::string source;
  bool main_frame_only = true;
};

class WindowBuilder {
 public:
  WindowBuilder(const AppHandle& app, std::string label, Url url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(int width, int height);
  WindowBuilder& min_inner_size(int width, int height);
  WindowBuilder& resizable(bool on);
  WindowBuilder& center();
  WindowBuilder& visible(bool on);
  WindowBuilder& initialization_script(std::string source, bool main_frame_only);
  WindowBuilder& on_navigation(NavigationHandler handler);
  WindowBuilder& on_new_window(NewWindowHandler handler);
  WindowBuilder& on_page_load(PageLoadHandler handler);

  Result<Window> build();

  struct Options {
    std::string label;
    // Already parsed, so a malformed address fails in Url::parse before a builder exists.
    Url url;
    std::string title;
    int width = 800, height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool center = false;
    bool visible = true;
    std::vector<InitScript> scripts;
    // The three handlers start empty, and calling an empty std::function throws, so test each one
    // before the call.
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    PageLoadHandler on_page_load;
  };

 private:
  // Shared ownership keeps the application state alive for as long as the builder exists.
  std::shared_ptr<detail::AppState> app_;
  Options options_;
};

}  // namespace deskview
