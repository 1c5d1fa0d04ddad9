// The tray entry `main-tray` and its menu.
#pragma once

#include "deskview/app.hpp"

namespace zelmo {

deskview::Result<void> build_tray(deskview::AppHandle& app);
void on_tray_menu_event(deskview::AppHandle& app, const deskview::MenuEvent& event);
void on_tray_icon_event(deskview::TrayIcon& tray, const deskview::TrayIconEvent& event);

}  // namespace zelmo
