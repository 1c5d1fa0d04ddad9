// Which addresses the main window may show, and what happens to the others.
#pragma once

#include "deskview/app.hpp"
#include "deskview/url.hpp"

namespace zelmo {

inline constexpr std::string_view log_target = "zelmo_ai";

// True for https pages of the service and of its sign-in provider.
[[nodiscard]] bool is_allowed_in_window(const deskview::Url& url);

// Hands an https messenger URL to the default browser; refuses the rest.
// Every outcome leaves one log record.
void open_external(const deskview::AppHandle& app, const deskview::Url& url);

bool on_navigation_request(const deskview::AppHandle& app, const deskview::Url& url);
deskview::NewWindowResponse on_new_window_request(const deskview::AppHandle& app, const deskview::Url& url,
                                                  const deskview::WindowFeatures& features);

}  // namespace zelmo
