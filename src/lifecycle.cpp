/*
 * Assembles the application and decides when it may end. make_builder registers the plugins, the
 * setup hook and the command handler; start builds the result and runs it with on_run_event
 * receiving the run events. That handler and on_second_instance both act on the main window
 * created during setup.
 */
#include "lifecycle.hpp"

#include <cstdio>

#include "commands.hpp"
#include "main_window.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"
#include "single_instance/single_instance.hpp"

namespace zelmo {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

deskview::Builder make_builder() {
  namespace plugins = deskview::plugins;
  deskview::Builder builder;
  builder.plugin(std::make_unique<plugins::SingleInstance>(
      [](deskview::AppHandle& app, std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); }));
  // This platform's notifications need no permission prompt.
  builder.plugin(std::make_unique<plugins::Notification>(
      replace_all(std::string(plugins::Notification::page_script_template()), plugins::Notification::platform_placeholder, "true")));
  builder.plugin(std::make_unique<plugins::Process>());
  builder.plugin(std::make_unique<plugins::Opener>());
  builder.plugin(std::make_unique<plugins::Shell>());
  builder.setup(setup_main_window);
  builder.invoke_handler(dispatch_command);
  return builder;
}

int start(deskview::Builder builder, deskview::Context context) {
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "failed to build Zelmo AI application: %s\n", app.error().text().c_str());
    std::fflush(stderr);
    return 101;
  }
  return app->run(on_run_event);
}

void on_run_event(deskview::AppHandle& app, const deskview::RunEvent& event) {
  const auto* request = std::get_if<deskview::ExitRequested>(&event);
  // Other events give a null pointer here; a request with a code, even 0, is left alone.
  if (!request || request->code()) return;
  auto window = app.get_webview_window(main_window_label);
  if (!window) return;
  auto visible = window->is_visible();
  // A failed visibility query does not hold the exit back. Only a definite "not visible" does.
  if (visible.ok() && !visible.value()) request->prevent_exit();
}

void on_second_instance(deskview::AppHandle& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  show_main_window(app);
}

}  // namespace zelmo
