/*
 * Turns calls on a window handle into work for the native window, and turns a builder's collected
 * options into such a window. A handle holds a shared WindowState, and its operations go through
 * on_main, which reaches the native object on the main thread. The application is held weakly, so
 * a handle can outlive it and then gets an error. build() wires the native window's callbacks back
 * to the same state. Destruction runs the other way: the destroyed callback clears the native
 * pointer, removes the label and may ask the application to end.
 */
#include "deskview/window.hpp"

#include <future>

#include "app_state.hpp"
#include "deskview/log.hpp"

namespace deskview {
namespace {

// Runs a window operation on the main thread: at once when already there,
// else posted to the loop while this thread waits for the answer.
template <class T>
Result<T> on_main(const std::shared_ptr<detail::WindowState>& state,
                  std::function<Result<T>(detail::BackendWindow&)> op) {
  // This strong reference keeps the application, and with it the backend, alive until the answer
  // is back.
  auto app = state->app.lock();
  if (!app) return Error("the application has ended");
  auto run = [state, op]() -> Result<T> {
    // Tested inside the task, so on the main thread, where the destroyed callback clears `native`.
    // A test made by the calling thread could be out of date by the time the posted task ran.
    if (!state->native) return Error("window `" + state->label + "` no longer exists");
    return op(*state->native);
  };
  if (app->backend->on_main_thread()) return run();
  // std::function needs a copyable callable and a promise can only be moved, so the task holds it
  // through a shared pointer.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  app->backend->post([promise, run] { promise->set_value(run()); });
  // Blocks until the loop has run the task, so the main thread must be free to turn its loop
  // meanwhile.
  return future.get();
}

}  // namespace

Window::Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }

Result<void> Window::show() const { return on_main<void>(state_, [](auto& w) { return w.show(); }); }
Result<void> Window::hide() const { return on_main<void>(state_, [](auto& w) { return w.hide(); }); }
Result<void> Window::unminimize() const { return on_main<void>(state_, [](auto& w) { return w.unminimize(); }); }
Result<void> Window::set_focus() const { return on_main<void>(state_, [](auto& w) { return w.set_focus(); }); }
Result<bool> Window::is_visible() const { return on_main<bool>(state_, [](auto& w) { return w.is_visible(); }); }
Result<bool> Window::is_minimized() const { return on_main<bool>(state_, [](auto& w) { return w.is_minimized(); }); }
Result<bool> Window::is_fullscreen() const { return on_main<bool>(state_, [](auto& w) { return w.is_fullscreen(); }); }
Result<void> Window::set_fullscreen(bool on) const {
  return on_main<void>(state_, [on](auto& w) { return w.set_fullscreen(on); });
}
Result<void> Window::set_zoom(double factor) const {
  return on_main<void>(state_, [factor](auto& w) { return w.set_zoom(factor); });
}
Result<void> Window::eval(std::string script) const {
  return on_main<void>(state_, [script = std::move(script)](auto& w) { return w.eval(script); });
}
Result<void> Window::close() const { return on_main<void>(state_, [](auto& w) { return w.close(); }); }

AppHandle Window::app_handle() const { return AppHandle(state_->app.lock()); }

// ---- WindowBuilder -------------------------------------------------------------

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, Url url) : app_(app.shared_state()) {
  options_.label = std::move(label);
  options_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) { options_.title = std::move(title); return *this; }
WindowBuilder& WindowBuilder::inner_size(int width, int height) { options_.width = width; options_.height = height; return *this; }
WindowBuilder& WindowBuilder::min_inner_size(int width, int height) { options_.min_size = {width, height}; return *this; }
WindowBuilder& WindowBuilder::resizable(bool on) { options_.resizable = on; return *this; }
WindowBuilder& WindowBuilder::center() { options_.center = true; return *this; }
WindowBuilder& WindowBuilder::visible(bool on) { options_.visible = on; return *this; }
// Scripts add up in call order, whereas the other setters replace what an earlier call stored.
WindowBuilder& WindowBuilder::initialization_script(std::string source, bool main_frame_only) {
  options_.scripts.push_back({std::move(source), main_frame_only});
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHandler handler) { options_.on_navigation = std::move(handler); return *this; }
WindowBuilder& WindowBuilder::on_new_window(NewWindowHandler handler) { options_.on_new_window = std::move(handler); return *this; }
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler handler) { options_.on_page_load = std::move(handler); return *this; }

Result<Window> WindowBuilder::build() {
  auto app = app_;
  if (!app->backend->on_main_thread()) return Error("windows are built on the main thread");
  if (app->windows.contains(options_.label)) return Error("a window labelled `" + options_.label + "` already exists");

  auto state = std::make_shared<detail::WindowState>();
  state->app = app;
  // The label is copied before the next line moves the options out. From then on the builder's own
  // options are moved-from, even if creating the window fails further down.
  state->label = options_.label;
  state->options = std::move(options_);

  detail::WindowOptions native;
  native.label = state->options.label;
  native.url = state->options.url.str();
  native.title = state->options.title;
  native.width = state->options.width;
  native.height = state->options.height;
  native.min_size = state->options.min_size;
  native.resizable = state->options.resizable;
  native.center = state->options.center;
  native.visible = state->options.visible;
  // The framework's scripts go ahead of the application's, and the order of this list is the order
  // in which the backend adds them.
  native.scripts = app->framework_scripts();
  native.scripts.insert(native.scripts.end(), state->options.scripts.begin(), state->options.scripts.end());
  native.icon = app->context.default_window_icon;
  native.data_identifier = app->context.config.identifier;

  // The state owns the native window and the backend keeps these callbacks for it, so a strong
  // capture would form a cycle that never frees either. Each callback locks the pointer first and
  // does nothing, or refuses, once the state is gone.
  std::weak_ptr<detail::WindowState> weak = state;
  detail::WindowCallbacks callbacks;
  callbacks.navigation = [weak](std::string_view raw) {
    auto self = weak.lock();
    if (!self) return false;
    // An address we cannot parse is never let through unasked.
    auto url = Url::parse(raw);
    if (!url) {
      log::warn("deskview", "refused a navigation to an address that does not parse: " + std::string(raw));
      return false;
    }
    // Without a handler, an address that parses is allowed.
    return self->options.on_navigation ? self->options.on_navigation(*url) : true;
  };
  callbacks.new_window = [weak](std::string_view raw, const WindowFeatures& features) {
    auto self = weak.lock();
    if (!self || !self->options.on_new_window) return;
    auto url = Url::parse(raw);
    if (!url) return;
    // This framework opens no second webview on a page's request, so every
    // answer ends as a refusal; the handler still sees each request.
    (void)self->options.on_new_window(*url, features);
  };
  callbacks.page_load = [weak](PageLoadPayload::Event event, std::string_view url) {
    auto self = weak.lock();
    if (!self || !self->options.on_page_load) return;
    Window window(self);
    self->options.on_page_load(window, PageLoadPayload{event, std::string(url)});
  };
  callbacks.destroyed = [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto app_state = self->app.lock();
    if (!app_state) return;
    // Keep the state alive while its own handler runs.
    auto keep = self;
    // The native object goes first, so handles still held elsewhere report a missing window from
    // here on. The label is erased before the event goes out, which lets a listener reuse it.
    keep->native.reset();
    app_state->windows.erase(keep->label);
    app_state->emit(WindowEvent{keep->label, WindowEvent::Kind::destroyed, {}});
    // Looked at after the event, so a window added to the map by then keeps the application
    // running.
    if (app_state->windows.empty()) app_state->request_exit(std::nullopt);
  };
  callbacks.drag_drop = [weak](std::string what) {
    auto self = weak.lock();
    if (!self) return;
    if (auto app_state = self->app.lock()) {
      app_state->emit(WindowEvent{self->label, WindowEvent::Kind::drag_drop, std::move(what)});
    }
  };

  auto created = app->backend->create_window(native, std::move(callbacks));
  if (!created) return created.error();
  // Until this assignment, operations on the state report that the window no longer exists. The
  // map entry follows only on success, so a failed creation leaves the label free.
  state->native = std::move(created.value());
  app->windows.emplace(state->label, state);
  return Window(state);
}

}  // namespace deskview
