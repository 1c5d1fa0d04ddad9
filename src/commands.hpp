// The desktop commands a local page may call, and the native zoom they own.
#pragma once

#include <cstdint>

#include "deskview/app.hpp"

namespace zelmo {

inline constexpr std::string_view main_window_label = "main";

// The main window's native zoom in tenths of 100 %, 5..30; every start
// begins at 10. Read and written only on the main thread.
extern std::int32_t zoom_level;

// Sets the main window's webview zoom to zoom_level / 10.
deskview::Result<void> apply_zoom(const deskview::AppHandle& app);

// Navigates the main window to the conversation page of the origin it shows.
void new_conversation(const deskview::AppHandle& app);

// The command handler: false (the call left unanswered) for a name that is
// not one of the nine commands.
bool dispatch_command(deskview::Invoke& call);

// The command bodies.
void zoom_in_cmd(const deskview::AppHandle& app);
void zoom_out_cmd(const deskview::AppHandle& app);
void zoom_reset_cmd(const deskview::AppHandle& app);
double get_zoom_level();
void reload_cmd(const deskview::AppHandle& app);
void new_conversation_cmd(const deskview::AppHandle& app);
void toggle_fullscreen_cmd(const deskview::AppHandle& app);
deskview::Result<void> minimize_to_tray(const deskview::AppHandle& app);
deskview::Result<void> notify(const deskview::AppHandle& app, std::string title, std::string body);

}  // namespace zelmo
