/*
 * Opens addresses with the desktop's default handler, for programs through Opener::open_url and
 * for pages through the `open_url` command. The page script turns clicks on links meant for a new
 * window into that command and leaves other links to the engine. handle() reads the arguments,
 * gathers the scope entries for the call and asks url_scope_admits before it calls open_url. The
 * scope test is part of handle() alone, so a program's direct call is not subject to it.
 */
#include "opener/opener.hpp"

#include "core/app_state.hpp"
#include "deskview/url.hpp"

namespace deskview::plugins {
namespace {

// Runs in every document. A link that would open a new window (its target,
// or the document's base target, is _blank, or Ctrl/Shift asks for one) goes
// to the desktop instead, for the schemes that the desktop has handlers for.
constexpr std::string_view link_script = R"JS((function () {
  'use strict';
  try {
    window.addEventListener('click', function (event) {
      try {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
        var start = event.target;
        if (!start || typeof start.closest !== 'function') return;
        var a = start.closest('a');
        if (!a) return;
        var href = a.getAttribute('href');
        if (!href) return;
        var target = a.target;
        if (!target) {
          var base = document.querySelector('base');
          target = base ? base.target : '';
        }
        if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
        var protocol = new URL(a.href).protocol;
        if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'mailto:' && protocol !== 'tel:') return;
        var bridge = window.__DESKVIEW__;
        if (!bridge || typeof bridge.invoke !== 'function') return;
        event.preventDefault();
        Promise.resolve(bridge.invoke('plugin:opener|open_url', { url: a.href })).then(null, function () {});
      } catch (e) {
        // The click then goes on as the engine would handle it.
      }
    });
  } catch (e) {
    // Without the listener links behave as in any page.
  }
})();
)JS";

// The scope values that apply to this call: those of each grant that
// admitted it and the plugin's global ones.
std::vector<const ScopeEntry*> call_scopes(const Invoke& call, const AppHandle& app) {
  // Holds pointers into the access table and no copies, so the result must not outlive the table.
  std::vector<const ScopeEntry*> scopes;
  const AccessTable* table = app.context().access.get();
  // Without a table the list stays empty, and since a URL must match an allowed value, no URL is
  // then admitted.
  if (!table) return scopes;
  for (const CommandGrant* grant : call.grants) {
    // A grant without a scope adds no entry of its own; the global entry below still counts.
    if (!grant || !grant->scope) continue;
    const auto& command_scopes = table->resolved().command_scopes;
    if (auto it = command_scopes.find(*grant->scope); it != command_scopes.end()) scopes.push_back(&it->second);
  }
  // Added whatever the grants say, so its denied values also bind calls that a grant's own scope
  // would allow.
  if (const ScopeEntry* global = table->global_scope("opener")) scopes.push_back(global);
  return scopes;
}

}  // namespace

Result<void> Opener::open_url(const AppHandle& app, const std::string& url, std::optional<std::string> with) {
  // An empty name counts as none: `with` set to "" goes on to the default handler.
  if (with && !with->empty()) {
    return Error("cannot open `" + url + "` with `" + *with +
                 "`: opening with a named program is not supported, only the desktop's default handler");
  }
  auto parsed = Url::parse(url);
  // A relative address such as "docs/a.html" ends here, as Url::parse takes absolute ones only.
  if (!parsed) return Error("cannot open `" + url + "`: " + parsed.error().text());
  // The desktop gets the form that was checked, not the caller's raw text.
  return app.state().backend->open_uri(parsed->str());
}

std::vector<std::string> Opener::page_scripts() const { return {std::string(link_script)}; }

bool Opener::handle(Invoke& call) {
  // These names are answered here and return true, so the page gets this text and not the
  // framework's not-found text.
  if (call.command == "open_path" || call.command == "reveal_item_in_dir") {
    call.responder.reject("opener." + call.command + " is not supported");
    return true;
  }
  if (call.command != "open_url") return false;

  auto url = call.string_arg("url");
  if (!url) {
    call.responder.reject(url.error().text());
    return true;
  }
  // Stays empty when `with` is absent or null. A value that is not a string is rejected at once,
  // while a named program passes through to open_url, which refuses it.
  std::optional<std::string> with;
  if (const auto* args = std::get_if<nlohmann::json>(&call.body); args && args->is_object()) {
    if (auto it = args->find("with"); it != args->end() && !it->is_null()) {
      if (!it->is_string()) {
        call.responder.reject("invalid args `with` for command `open_url`: expected a string, found " +
                              std::string(it->type_name()));
        return true;
      }
      with = it->get<std::string>();
    }
  }
  AppHandle app = call.app_handle();
  // Must come before open_url, which knows nothing of grants or scopes; a refused address never
  // reaches the backend.
  if (!url_scope_admits(call_scopes(call, app), *url)) {
    call.responder.reject("Not allowed to open url " + *url + " outside the opener's URL scope");
    return true;
  }
  // `with` is moved because it is not read again; `url` is passed by reference.
  if (auto opened = open_url(app, *url, std::move(with)); !opened) {
    call.responder.reject(opened.error().text());
    return true;
  }
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace deskview::plugins
