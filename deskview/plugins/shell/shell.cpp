/*
 * Opens web, mail and telephone links from pages with the desktop's default handler and refuses
 * the commands for running processes. The page script sends a clicked `_blank` link as the `path`
 * of the `open` command. handle() parses it, tests the scheme with is_openable and calls the
 * backend, and each failure on the way becomes a rejection.
 */
#include "shell/shell.hpp"

#include "core/app_state.hpp"
#include "deskview/url.hpp"

namespace deskview::plugins {
namespace {

constexpr std::string_view link_script = R"JS((function () {
  'use strict';
  var opens = function (href) {
    return href.indexOf('http://') === 0 || href.indexOf('https://') === 0 ||
      href.indexOf('mailto:') === 0 || href.indexOf('tel:') === 0;
  };
  var onClick = function (event) {
    try {
      var start = event.target;
      if (!start || typeof start.closest !== 'function') return;
      var a = start.closest('a');
      if (!a) return;
      var href = a.getAttribute('href');
      if (!href || !opens(href) || a.getAttribute('target') !== '_blank') return;
      var bridge = window.__DESKVIEW__;
      if (!bridge || typeof bridge.invoke !== 'function') return;
      event.preventDefault();
      Promise.resolve(bridge.invoke('plugin:shell|open', { path: href })).then(null, function () {});
    } catch (e) {
      // The click then goes on as the engine would handle it.
    }
  };
  var install = function () {
    try {
      if (document.body) document.body.addEventListener('click', onClick);
    } catch (e) {
      // Without the listener links behave as in any page.
    }
  };
  try {
    if (document.body) install();
    else document.addEventListener('DOMContentLoaded', install, { once: true });
  } catch (e) {
    // As above.
  }
})();
)JS";

// Exact comparison is enough because Url::parse gives the scheme in lower case. Web addresses need
// a host that is not empty; "tel:123" passes without one.
bool is_openable(const Url& url) {
  const auto& s = url.scheme();
  if (s == "http" || s == "https") return url.host().has_value() && !url.host()->empty();
  return s == "mailto" || s == "tel";
}

}  // namespace

std::vector<std::string> Shell::page_scripts() const { return {std::string(link_script)}; }

bool Shell::handle(Invoke& call) {
  // Returns true although nothing is run, since the call has been answered.
  if (call.command == "execute" || call.command == "kill" || call.command == "spawn" || call.command == "stdin_write") {
    call.responder.reject("shell." + call.command + " is not supported");
    return true;
  }
  if (call.command != "open") return false;

  auto path = call.string_arg("path");
  if (!path) {
    call.responder.reject(path.error().text());
    return true;
  }
  if (const auto* args = std::get_if<nlohmann::json>(&call.body); args && args->is_object()) {
    // Any value but null is refused, even an empty string.
    if (auto it = args->find("with"); it != args->end() && !it->is_null()) {
      call.responder.reject("shell.open: opening with a named program is not supported");
      return true;
    }
  }
  auto url = Url::parse(*path);
  // The order matters: *url may be read only after the parse succeeded.
  if (!url || !is_openable(*url)) {
    call.responder.reject("shell.open: `" + *path + "` is not an http, https, mailto or tel URL");
    return true;
  }
  // The re-serialised form: what was checked is what the desktop gets.
  if (auto opened = call.app_handle().state().backend->open_uri(url->str()); !opened) {
    call.responder.reject(opened.error().text());
    return true;
  }
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace deskview::plugins
