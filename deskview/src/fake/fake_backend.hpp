// An in-memory backend for unit tests of the core and the shell: windows are
// records, the loop is a queue, and every platform request is written down.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.hpp"

namespace deskview::fake {

struct FakeWindow {
  detail::WindowOptions options;
  detail::WindowCallbacks callbacks;
  bool visible = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  double zoom = 1.0;
  std::vector<std::string> evals;
  std::vector<std::string> calls;  // operation names in call order
  std::map<std::string, std::string> failures;  // operation name -> error text
  bool destroyed = false;
};

struct FakeTray {
  TrayIconBuilder::Options options;
  detail::TrayCallbacks callbacks;
  bool removed = false;
};

class FakeBackend final : public detail::Backend {
 public:
  FakeBackend();
  ~FakeBackend() override;

  void set_asset_server(std::function<void(std::string_view, std::function<void(int, std::string, std::vector<std::uint8_t>)>)> serve) override;
  void set_bridge_server(std::function<void(detail::BridgeRequest)> handle) override;
  Result<std::unique_ptr<detail::BackendWindow>> create_window(const detail::WindowOptions& options, detail::WindowCallbacks callbacks) override;
  Result<std::unique_ptr<detail::BackendTray>> create_tray(const TrayIconBuilder::Options& options, detail::TrayCallbacks callbacks) override;
  Result<void> open_uri(const std::string& uri) override;
  Result<void> notify(const detail::Notification& n, std::function<void(Result<void>)> done) override;
  void post(std::function<void()> fn) override;
  [[nodiscard]] bool on_main_thread() const override { return true; }
  void run(std::function<void()> ready) override;
  void quit() override { quit_ = true; }
  void exit_process(std::int32_t code) override;

  // Runs queued tasks until the queue is empty or the loop was quit.
  void drain();

  // What tests look at and steer.
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<std::shared_ptr<FakeTray>> trays;
  std::vector<std::string> opened_uris;
  std::optional<std::string> open_uri_failure;
  std::vector<detail::Notification> notifications;
  std::optional<std::string> notify_failure;
  std::optional<std::string> create_window_failure;
  std::optional<std::string> create_tray_failure;
  std::optional<std::int32_t> exited_with;
  std::function<void(std::string_view, std::function<void(int, std::string, std::vector<std::uint8_t>)>)> asset_server;
  std::function<void(detail::BridgeRequest)> bridge_server;
  // Steps run inside the loop, after `ready`, one per turn; for tests that
  // act while the application runs.
  std::deque<std::function<void()>> script;

 private:
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

// The backend of the application built last in this process.
FakeBackend& current();

}  // namespace deskview::fake
