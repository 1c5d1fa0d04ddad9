// The one window, `main`, on the service's web origin.
#pragma once

#include "deskview/app.hpp"

namespace zelmo {

// The setup hook: creates the hidden main window and then the tray.
deskview::Result<void> setup_main_window(deskview::AppHandle& app);

// Shows the window after every finished load and re-applies the zoom.
void on_page_load(deskview::Window& window, const deskview::PageLoadPayload& report);

// Restores, shows and focuses the main window; does nothing without one.
void show_main_window(const deskview::AppHandle& app);

}  // namespace zelmo
