/*
 * Sends desktop notifications, for programs through a builder and for pages through a script that
 * replaces window.Notification. A page that constructs a notification invokes
 * `plugin:notification|notify`; handle() checks the title and body and passes them through the
 * same builder to the backend. The script keeps the permission as a value of its own, which starts
 * as 'granted' on Windows and is otherwise updated from the answers of handle(). Errors found up
 * to the hand-over go back to the page, later ones to the log.
 */
#include "notification/notification.hpp"

#include <limits>
#include <random>
#include <utility>

#include "core/app_state.hpp"
#include "deskview/log.hpp"

namespace deskview::plugins {
namespace {

// The placeholder must be replaced before the script runs: left in place it is an unknown name,
// the script throws inside its outer try, and the page keeps the engine's object. Promise is saved
// at the start, so a page that replaces it later does not disturb the bridge calls. Each option is
// read in its own try, so a getter that throws costs that one field. The constructor invokes
// `notify` only while the permission is 'granted', which off Windows needs an answer from the
// plugin first.
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  try {
    var onWindows = __DESKVIEW_IS_WINDOWS__ === true;
    var PromiseRef = Promise;
    var call = function (cmd, args) {
      try {
        var bridge = window.__DESKVIEW__;
        if (!bridge || typeof bridge.invoke !== 'function') return PromiseRef.reject('the bridge is not available');
        return PromiseRef.resolve(bridge.invoke(cmd, args));
      } catch (e) {
        return PromiseRef.reject(e);
      }
    };
    var quiet = function (promise) {
      try { promise.then(null, function () {}); } catch (e) { /* nothing to report to */ }
    };
    // On Windows the desktop grants notifications to the application as a
    // whole, so the page is never asked; elsewhere the plugin decides.
    var permission = onWindows ? 'granted' : 'default';
    if (!onWindows) {
      quiet(call('plugin:notification|is_permission_granted', {}).then(function (granted) {
        if (granted === true) permission = 'granted';
      }));
    }
    var text = function (value, fallback) {
      try { return value === undefined || value === null ? fallback : String(value); } catch (e) { return fallback; }
    };
    class DeskviewNotification extends EventTarget {
      constructor(title, options) {
        super();
        var opts = options !== null && typeof options === 'object' ? options : {};
        var fields = { title: text(title, ''), body: '', tag: '', icon: '', data: null };
        try { fields.body = text(opts.body, ''); } catch (e) { /* keeps the empty body */ }
        try { fields.tag = text(opts.tag, ''); } catch (e) { /* keeps the empty tag */ }
        try { fields.icon = text(opts.icon, ''); } catch (e) { /* keeps the empty icon */ }
        try { fields.data = opts.data === undefined ? null : opts.data; } catch (e) { /* keeps null */ }
        Object.keys(fields).forEach(function (key) {
          Object.defineProperty(this, key, { value: fields[key], enumerable: true });
        }, this);
        this.onclick = null;
        this.onshow = null;
        this.onerror = null;
        this.onclose = null;
        if (permission === 'granted') {
          quiet(call('plugin:notification|notify', { options: { title: fields.title, body: fields.body } }));
        }
      }
      close() {}
      static get permission() { return permission; }
      static get maxActions() { return 0; }
      static requestPermission(callback) {
        var answer;
        if (onWindows) {
          answer = PromiseRef.resolve('granted');
        } else {
          answer = call('plugin:notification|request_permission', {}).then(function (state) {
            if (state === 'granted' || state === 'denied' || state === 'default') permission = state;
            return permission;
          }, function () { return permission; });
        }
        if (typeof callback === 'function') {
          quiet(answer.then(function (state) { try { callback(state); } catch (e) { /* the page's own fault */ } }));
        }
        return answer;
      }
    }
    Object.defineProperty(window, 'Notification', {
      value: DeskviewNotification, writable: true, configurable: true, enumerable: false
    });
  } catch (e) {
    // Without the replacement the page keeps the engine's own object.
  }
})();
)JS";

std::int32_t fresh_id() {
  // One engine for each thread, seeded at its first use, so concurrent callers share no generator
  // state and need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  // The whole 32-bit range is in play, so zero and negative ids are ordinary values.
  std::uniform_int_distribution<std::int32_t> pick(std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max());
  return pick(engine);
}

// An absent or null field is an empty text; anything else must be a string.
Result<std::string> optional_text(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::string();
  // For example, {"title": 5} fails with "`title` must be a string, found number"; numbers are not
  // converted to text.
  if (!it->is_string()) {
    return Error(std::string("invalid args `options` for command `notify`: `") + key + "` must be a string, found " +
                 it->type_name());
  }
  return it->get<std::string>();
}

}  // namespace

// The id is drawn here and not in show(), so showing one builder twice hands over the same id both
// times.
NotificationBuilder::NotificationBuilder(AppHandle app) : app_(std::move(app)), id_(fresh_id()) {}

NotificationBuilder& NotificationBuilder::title(std::string text) {
  title_ = std::move(text);
  return *this;
}

NotificationBuilder& NotificationBuilder::body(std::string text) {
  body_ = std::move(text);
  return *this;
}

// Copies the fields and leaves the builder unchanged, so it can be altered and shown again.
Result<void> NotificationBuilder::show() const {
  detail::Notification n;
  n.id = id_;
  n.app_name = app_.context().config.identifier;
  n.title = title_;
  n.body = body_;
  // The returned Result covers the hand-over alone. The callback captures nothing, so it may run
  // after the builder and the page's call are gone.
  return app_.state().backend->notify(n, [](Result<void> outcome) {
    if (!outcome) deskview::log::warn("deskview::notification", "notification failed: " + outcome.error().text());
  });
}

std::string_view Notification::page_script_template() { return script_template; }

// Stores the script as given, without a look for a placeholder that is still in it.
Notification::Notification(std::string page_script) : page_script_(std::move(page_script)) {}

NotificationBuilder Notification::builder(const AppHandle& app) { return NotificationBuilder(app); }

// Every path that returns true has answered the responder once; the one that returns false leaves
// it untouched, so that the framework can send its not-found text.
bool Notification::handle(Invoke& call) {
  if (call.command == "is_permission_granted") {
    call.responder.resolve(true);
    return true;
  }
  // Both names get the same answer, and the page script's requestPermission stores it as its
  // permission.
  if (call.command == "request_permission" || call.command == "permission_state") {
    call.responder.resolve("granted");
    return true;
  }
  if (call.command != "notify") return false;

  // Null when the page sent raw bytes. Bytes, arguments that are not an object, and `options` that
  // are missing or not an object all leave `options` null and meet the same rejection below.
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  const nlohmann::json* options = nullptr;
  if (args && args->is_object()) {
    // Points into call.body, so the body must not change while `options` is in use.
    if (auto it = args->find("options"); it != args->end() && it->is_object()) options = &*it;
  }
  if (!options) {
    call.responder.reject("invalid args `options` for command `notify`: command notify missing required key options");
    return true;
  }
  auto title = optional_text(*options, "title");
  auto body = optional_text(*options, "body");
  // Both fields are read before the test; when both are wrong, the page hears about the title.
  if (!title || !body) {
    call.responder.reject((!title ? title.error() : body.error()).text());
    return true;
  }
  auto shown = builder(call.app_handle()).title(std::move(*title)).body(std::move(*body)).show();
  if (!shown) {
    call.responder.reject(shown.error().text());
    return true;
  }
  // Tells the page that the hand-over succeeded; a failure after this point no longer reaches it.
  call.responder.resolve(nullptr);
  return true;
}

}  // namespace deskview::plugins
