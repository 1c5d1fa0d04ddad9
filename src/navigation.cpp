/*
 * Sorts addresses into three outcomes: shown in the window, handed to the default browser, or
 * blocked with a warning. on_navigation_request tries the in-window list first and passes what
 * fails to open_external, while new-window requests go straight to open_external. Both lists come
 * from settings and are matched by host.
 */
#include "navigation.hpp"

#include <algorithm>

#include "deskview/log.hpp"
#include "opener/opener.hpp"
#include "settings.hpp"

namespace zelmo {
namespace {

template <std::size_t N>
bool host_listed(const deskview::Url& url, const std::array<std::string_view, N>& hosts) {
  // An address without a host matches no list, and the check must come before the dereference
  // below.
  if (!url.host()) return false;
  const std::string& host = *url.host();
  // The whole host must match, ignoring ASCII case, so a subdomain needs its own entry.
  return std::any_of(hosts.begin(), hosts.end(), [&](std::string_view h) { return deskview::equals_ascii_ci(host, h); });
}

}  // namespace

bool is_allowed_in_window(const deskview::Url& url) {
  return url.scheme() == "https" && host_listed(url, settings::in_window_hosts);
}

void open_external(const deskview::AppHandle& app, const deskview::Url& url) {
  namespace log = deskview::log;
  // Tested before the host list, so http on a listed host is also logged as insecure.
  if (url.scheme() == "http") {
    log::warn(log_target, "Blocked insecure external navigation: " + url.str());
    return;
  }
  // Only https is handed over: another scheme on a messenger host would let a
  // page pick which local protocol handler starts with its data.
  if (url.scheme() == "https" && host_listed(url, settings::external_hosts)) {
    log::info(log_target, "Opening in default browser: " + url.str());
    auto* opener = app.plugin_as<deskview::plugins::Opener>("opener");
    deskview::Result<void> opened =
        opener ? opener->open_url(app, url.str()) : deskview::Error("the URL opener is not registered");
    if (!opened) log::error(log_target, "Failed to open URL in browser: " + opened.error().text());
    return;
  }
  log::warn(log_target, "Blocked navigation to untrusted host: " + url.str());
}

bool on_navigation_request(const deskview::AppHandle& app, const deskview::Url& url) {
  const bool allowed = is_allowed_in_window(url);
  if (!allowed) open_external(app, url);
  return allowed;
}

// The in-window list is not consulted here: the request is denied even for a host the main window
// may show.
deskview::NewWindowResponse on_new_window_request(const deskview::AppHandle& app, const deskview::Url& url,
                                                  const deskview::WindowFeatures& /*features*/) {
  open_external(app, url);
  return deskview::NewWindowResponse::deny;
}

}  // namespace zelmo
