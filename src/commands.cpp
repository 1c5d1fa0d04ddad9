/*
 * Runs the desktop commands a page asks for by name and answers them. dispatch_command finds the
 * name in a fixed table and calls its wrapper, which reads any arguments, runs the body and
 * settles the call through its responder. Bodies that act on the window look it up afresh, and a
 * missing window counts as nothing to do, not as an error. The zoom commands share zoom_level,
 * which keeps its new value even when the webview could not be set to it.
 */
#include "commands.hpp"

#include <array>
#include <functional>

#include "deskview/log.hpp"
#include "navigation.hpp"
#include "notification/notification.hpp"

namespace zelmo {

std::int32_t zoom_level = 10;

namespace {

constexpr std::int32_t zoom_min = 5;
constexpr std::int32_t zoom_max = 30;

// Stores the level first because apply_zoom reads the global. Callers check the bounds; the result
// of applying is dropped, so a failure leaves the new level for the next apply_zoom.
void set_zoom_level(const deskview::AppHandle& app, std::int32_t level) {
  zoom_level = level;
  (void)apply_zoom(app);
}

// Answers a call from what its body returned.
void answer(deskview::Invoke& call, const deskview::Result<void>& outcome) {
  if (outcome) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(outcome.error().text());
  }
}

using Wrapper = void (*)(deskview::Invoke&);

// The body is a template argument, so each instantiation is an ordinary function that fits Wrapper
// and the constexpr table. The page gets null whatever the body met.
template <void (*Body)(const deskview::AppHandle&)>
void plain(deskview::Invoke& call) {
  Body(call.app_handle());
  call.responder.resolve(nullptr);
}

void minimize_to_tray_wrapper(deskview::Invoke& call) { answer(call, minimize_to_tray(call.app_handle())); }

void get_zoom_level_wrapper(deskview::Invoke& call) { call.responder.resolve(get_zoom_level()); }

// Both arguments are read before notify runs, so a rejected call shows nothing. Each early return
// has already answered the call.
void notify_wrapper(deskview::Invoke& call) {
  auto app = call.app_handle();
  // "title" is taken first, so a call missing both is told about "title".
  auto title = call.string_arg("title");
  if (!title) return call.responder.reject(title.error().text());
  auto body = call.string_arg("body");
  if (!body) return call.responder.reject(body.error().text());
  answer(call, notify(app, std::move(title.value()), std::move(body.value())));
}

struct Command {
  std::string_view name;
  Wrapper wrapper;
};

// The size must change with the list: a spare slot would hold an empty name and a null wrapper,
// which an empty command name would match.
constexpr std::array<Command, 9> commands = {{
    {"zoom_in_cmd", plain<zoom_in_cmd>},
    {"zoom_out_cmd", plain<zoom_out_cmd>},
    {"zoom_reset_cmd", plain<zoom_reset_cmd>},
    {"get_zoom_level", get_zoom_level_wrapper},
    {"reload_cmd", plain<reload_cmd>},
    {"new_conversation_cmd", plain<new_conversation_cmd>},
    {"toggle_fullscreen_cmd", plain<toggle_fullscreen_cmd>},
    {"minimize_to_tray", minimize_to_tray_wrapper},
    {"notify", notify_wrapper},
}};

}  // namespace

deskview::Result<void> apply_zoom(const deskview::AppHandle& app) {
  auto window = app.get_webview_window(main_window_label);
  if (!window) return {};
  // Divided as doubles: level 13 gives 1.3, where integer division would give 1.
  return window->set_zoom(static_cast<double>(zoom_level) / 10.0);
}

void new_conversation(const deskview::AppHandle& app) {
  auto window = app.get_webview_window(main_window_label);
  if (!window) return;
  if (auto r = window->eval("location.href = '/chat.html';"); !r) {
    deskview::log::error(log_target, "new conversation failed: " + r.error().text());
  }
}

// Compares whole names byte for byte. True means a wrapper ran, even if it then rejected the call.
bool dispatch_command(deskview::Invoke& call) {
  for (const auto& command : commands) {
    if (command.name == call.command) {
      command.wrapper(call);
      return true;
    }
  }
  return false;
}

void zoom_in_cmd(const deskview::AppHandle& app) {
  // At 30 the sum is 31, so neither the level nor the webview is touched.
  if (zoom_level + 1 <= zoom_max) set_zoom_level(app, zoom_level + 1);
}

void zoom_out_cmd(const deskview::AppHandle& app) {
  if (zoom_level - 1 >= zoom_min) set_zoom_level(app, zoom_level - 1);
}

void zoom_reset_cmd(const deskview::AppHandle& app) { set_zoom_level(app, 10); }

double get_zoom_level() { return static_cast<double>(zoom_level) / 10.0; }

void reload_cmd(const deskview::AppHandle& app) {
  if (auto window = app.get_webview_window(main_window_label)) (void)window->eval("location.reload();");
}

void new_conversation_cmd(const deskview::AppHandle& app) { new_conversation(app); }

void toggle_fullscreen_cmd(const deskview::AppHandle& app) {
  auto window = app.get_webview_window(main_window_label);
  if (!window) return;
  // A failed query counts as not fullscreen, so the toggle then asks for fullscreen.
  const bool fullscreen = window->is_fullscreen().value_or(false);
  (void)window->set_fullscreen(!fullscreen);
}

// Hides the window instead of minimising it: on_run_event refuses an exit without a code only
// while the window is hidden.
deskview::Result<void> minimize_to_tray(const deskview::AppHandle& app) {
  auto window = app.get_webview_window(main_window_label);
  if (!window) return {};
  return window->hide();
}

deskview::Result<void> notify(const deskview::AppHandle& app, std::string title, std::string body) {
  auto* service = app.plugin_as<deskview::plugins::Notification>("notification");
  if (!service) return deskview::Error("the notification service is not registered");
  return service->builder(app).title(std::move(title)).body(std::move(body)).show();
}

}  // namespace zelmo
