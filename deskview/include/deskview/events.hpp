#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace deskview {

// An exit request that the run-event callback may prevent. The prevention is
// shared state so that the framework sees what the callback decided.
class ExitRequested {
 public:
  explicit ExitRequested(std::optional<std::int32_t> code) : code_(code), prevented_(std::make_shared<bool>(false)) {}
  // Absent when the request follows the closing of the last window.
  [[nodiscard]] std::optional<std::int32_t> code() const { return code_; }
  void prevent_exit() const { *prevented_ = true; }
  [[nodiscard]] bool prevented() const { return *prevented_; }

 private:
  std::optional<std::int32_t> code_;
  std::shared_ptr<bool> prevented_;
};

// The exit code with which a restart request is marked; it cannot be prevented.
inline constexpr std::int32_t restart_exit_code = 2147483647;

struct Exit { std::int32_t code; };
struct Ready {};
struct Resumed {};
struct MainEventsCleared {};

struct WindowEvent {
  enum class Kind { close_requested, destroyed, focused, unfocused, resized, moved, drag_drop };
  std::string label;
  Kind kind;
  std::string detail;  // for drag_drop: what was dropped (uris or text)
};

struct WebviewEvent {
  std::string label;
  std::string detail;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { released, pressed };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::released;
  double x = 0;
  double y = 0;
  std::string tray_id;
};

using RunEvent = std::variant<ExitRequested, Exit, WindowEvent, WebviewEvent, Ready, Resumed, MainEventsCleared,
                              MenuEvent, TrayIconEvent>;

}  // namespace deskview
