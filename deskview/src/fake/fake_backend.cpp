/*
 * Stands in for a desktop: it records what the core asks for, and fails on request when a test has
 * set an error text. Native window and tray objects are thin wrappers over shared records, which a
 * test can read and change while the core owns the wrapper. Posted work waits in a queue that
 * drain() empties on the calling thread, and run() alternates such draining with the test's
 * scripted steps. The backend built last is reachable through current().
 */
#include "fake/fake_backend.hpp"

namespace deskview::fake {
namespace {

FakeBackend* g_current = nullptr;

class Window final : public detail::BackendWindow {
 public:
  explicit Window(std::shared_ptr<FakeWindow> w) : w_(std::move(w)) {}

  Result<void> show() override { return op("show", [&] { w_->visible = true; }); }
  Result<void> hide() override { return op("hide", [&] { w_->visible = false; }); }
  Result<void> unminimize() override { return op("unminimize", [&] { w_->minimized = false; }); }
  Result<void> set_focus() override { return op("set_focus", [&] { w_->focused = true; }); }
  Result<bool> is_visible() override { return query("is_visible", w_->visible); }
  Result<bool> is_minimized() override { return query("is_minimized", w_->minimized); }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", w_->fullscreen); }
  // The argument is part of the recorded name, so a test can make entering full screen fail while
  // leaving it still works.
  Result<void> set_fullscreen(bool on) override {
    return op(on ? "set_fullscreen(true)" : "set_fullscreen(false)", [&] { w_->fullscreen = on; });
  }
  Result<void> set_zoom(double factor) override { return op("set_zoom", [&] { w_->zoom = factor; }); }
  Result<void> eval(const std::string& script) override { return op("eval", [&] { w_->evals.push_back(script); }); }
  Result<void> close() override {
    return op("close", [&] {
      w_->destroyed = true;
      // The core's callback resets the pointer that owns this wrapper, so `this` may be gone when
      // it returns. op() therefore touches no member after running its action.
      if (w_->callbacks.destroyed) w_->callbacks.destroyed();
    });
  }

 private:
  template <class F>
  Result<void> op(const std::string& name, F&& f) {
    // Recorded before the failure lookup, so a call that is made to fail still shows up in
    // `calls`, but its action does not run and the record's state stays as it was.
    w_->calls.push_back(name);
    if (auto it = w_->failures.find(name); it != w_->failures.end()) return Error(it->second);
    f();
    return {};
  }
  Result<bool> query(const std::string& name, bool value) {
    w_->calls.push_back(name);
    if (auto it = w_->failures.find(name); it != w_->failures.end()) return Error(it->second);
    return value;
  }

  std::shared_ptr<FakeWindow> w_;
};

class Tray final : public detail::BackendTray {
 public:
  explicit Tray(std::shared_ptr<FakeTray> t) : t_(std::move(t)) {}
  void remove() override { t_->removed = true; }

 private:
  std::shared_ptr<FakeTray> t_;
};

}  // namespace

FakeBackend::FakeBackend() { g_current = this; }
FakeBackend::~FakeBackend() {
  // Destroying an older backend must not clear the pointer to a newer one.
  if (g_current == this) g_current = nullptr;
}

void FakeBackend::set_asset_server(std::function<void(std::string_view, std::function<void(int, std::string, std::vector<std::uint8_t>)>)> serve) {
  asset_server = std::move(serve);
}
void FakeBackend::set_bridge_server(std::function<void(detail::BridgeRequest)> handle) { bridge_server = std::move(handle); }

Result<std::unique_ptr<detail::BackendWindow>> FakeBackend::create_window(const detail::WindowOptions& options,
                                                                          detail::WindowCallbacks callbacks) {
  if (create_window_failure) return Error(*create_window_failure);
  auto w = std::make_shared<FakeWindow>();
  w->options = options;
  w->callbacks = std::move(callbacks);
  w->visible = options.visible;
  // The record stays here after the window closes, marked destroyed, until another window takes
  // the same label.
  windows[options.label] = w;
  return std::unique_ptr<detail::BackendWindow>(new Window(w));
}

Result<std::unique_ptr<detail::BackendTray>> FakeBackend::create_tray(const TrayIconBuilder::Options& options,
                                                                      detail::TrayCallbacks callbacks) {
  if (create_tray_failure) return Error(*create_tray_failure);
  auto t = std::make_shared<FakeTray>();
  t->options = options;
  t->callbacks = std::move(callbacks);
  trays.push_back(t);
  return std::unique_ptr<detail::BackendTray>(new Tray(t));
}

Result<void> FakeBackend::open_uri(const std::string& uri) {
  if (open_uri_failure) return Error(*open_uri_failure);
  opened_uris.push_back(uri);
  return {};
}

Result<void> FakeBackend::notify(const detail::Notification& n, std::function<void(Result<void>)> done) {
  if (notify_failure) return Error(*notify_failure);
  notifications.push_back(n);
  // Completion is queued rather than called from inside notify(), so the caller sees notify()
  // return first. When a failure is set, `done` is not called and the error is the return value.
  if (done) post([done] { done(Result<void>{}); });
  return {};
}

void FakeBackend::post(std::function<void()> fn) { queue_.push_back(std::move(fn)); }

void FakeBackend::drain() {
  // Bounded so that a task that keeps re-posting itself fails the test
  // instead of hanging it.
  for (int turns = 0; turns < 100000 && !queue_.empty() && !quit_; ++turns) {
    // Taken off the queue before it runs, so a task that posts or drains again does not meet
    // itself.
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    fn();
  }
}

void FakeBackend::run(std::function<void()> ready) {
  quit_ = false;
  post(std::move(ready));
  drain();
  // With two scripted steps the order is: ready, drain, step one, drain, step two, drain. The run
  // also ends when the script is used up, without a call to quit().
  while (!quit_ && !script.empty()) {
    auto step = std::move(script.front());
    script.pop_front();
    step();
    drain();
  }
}

void FakeBackend::exit_process(std::int32_t code) {
  // The first code wins: exit_process(3) followed by exit_process(0) leaves 3. Unlike a real exit
  // this returns to the caller, and the loop stops at its next check of `quit_`.
  if (!exited_with) exited_with = code;
  quit_ = true;
}

// Needs a living FakeBackend, since the pointer is null before the first is built and after the
// current one is destroyed.
FakeBackend& current() { return *g_current; }

}  // namespace deskview::fake

namespace deskview::detail {
// The GTK backend defines the same function, so a program links one of the two.
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<fake::FakeBackend>(); }
}  // namespace deskview::detail
