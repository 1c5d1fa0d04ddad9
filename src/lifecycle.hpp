// How the program is wired together and when it may end.
#pragma once

#include <string>
#include <vector>

#include "deskview/app.hpp"

namespace zelmo {

// The application builder with the plugins in their order, the setup hook
// and the command handler installed.
deskview::Builder make_builder();

// Builds the application from `builder` and runs it; the exit code. When it
// cannot be built, says why on standard error and answers 101.
int start(deskview::Builder builder, deskview::Context context);

// The exit rule: an exit request without a code (the last window closed) is
// refused while the main window exists and is hidden. A request with a code
// (Quit from the tray) always goes ahead.
void on_run_event(deskview::AppHandle& app, const deskview::RunEvent& event);

// A second launch brings the main window back; its arguments are ignored.
void on_second_instance(deskview::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zelmo
