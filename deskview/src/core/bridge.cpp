/*
 * Decides what becomes of a call that a page sends over the bridge, and builds the script that
 * pages use to send one. The script posts a JSON message holding the run's key; handle_bridge
 * parses it, compares the key, judges the origin the engine reported and lets check_call choose a
 * route. The result goes to a plugin, to the program's command handler or straight back as a
 * rejection. Answers travel through a Responder and come back as the ok/value object that the
 * script unpacks. Message and reply field names are shared between the script and the C++ code, so
 * both must change together.
 */
#include <glib.h>

#include <cstdio>

#include "app_state.hpp"
#include "check.hpp"
#include "gobject_ptr.hpp"

namespace deskview::detail {

// Picks the route in a fixed order: the framework's own command, then ungated program commands
// from a local page, then refusal when no grant was resolved, and last the granted plugin or
// program command. Moving the refusal up would block the first two, which go through without a
// grant.
CheckOutcome check_call(const AccessTable& table, std::string_view key, std::string_view window,
                        std::string_view webview, const PageOrigin& origin) {
  CheckOutcome out;
  auto grants = table.resolve(key, window, webview, origin);
  constexpr std::string_view prefix = "plugin:";
  const bool is_plugin = key.starts_with(prefix);

  // The framework's own command first: its name has no "plugin:" prefix,
  // and the local-page rule below would otherwise hand it to the program.
  if (key == channel_data_command) {
    out.route = CheckOutcome::Route::channel_data;
    out.command = std::string(key);
    return out;
  }
  // Such a call leaves with an empty grants list even if some were resolved, so a handler can't
  // take an empty list as a sign of refusal. Plugin commands from a local page still need a grant.
  if (!is_plugin && origin.kind == PageOrigin::Kind::local && !table.resolved().app_commands_need_grant) {
    out.route = CheckOutcome::Route::command_handler;
    out.command = std::string(key);
    return out;
  }
  if (!grants) {
    out.route = CheckOutcome::Route::refused;
    out.error = not_allowed_text(key);
    return out;
  }
  out.grants = std::move(*grants);
  if (is_plugin) {
    // "plugin:fs|read|x" leaves "fs|read|x" here, giving plugin "fs" and command "read"; text
    // after a second bar is dropped. With no bar, the whole rest is the plugin name and the
    // command stays empty.
    auto rest = key.substr(prefix.size());
    auto bar = rest.find('|');
    out.route = CheckOutcome::Route::plugin;
    out.plugin = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
      auto command = rest.substr(bar + 1);
      out.command = std::string(command.substr(0, command.find('|')));
    }
    return out;
  }
  out.route = CheckOutcome::Route::command_handler;
  out.command = std::string(key);
  return out;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the next test.
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto key = json.find("key");
  auto cmd = json.find("cmd");
  if (key == json.end() || !key->is_string() || cmd == json.end() || !cmd->is_string()) return std::nullopt;
  BridgeMessage msg;
  msg.key = key->get<std::string>();
  msg.command = cmd->get<std::string>();
  // A message with both raw and args is read as raw. A raw member that is not a string voids the
  // whole message instead of falling back to args.
  if (auto raw = json.find("raw"); raw != json.end()) {
    if (!raw->is_string()) return std::nullopt;
    gsize len = 0;
    UniquePtr<char> bytes(reinterpret_cast<char*>(g_base64_decode(raw->get_ref<const std::string&>().c_str(), &len)));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.get());
    msg.body = std::vector<std::uint8_t>(begin, begin + len);
  } else if (auto args = json.find("args"); args != json.end()) {
    msg.body = std::move(*args);
  } else {
    // A call without args still carries a JSON object, so string_arg reports a missing key and not
    // raw bytes.
    msg.body = nlohmann::json::object();
  }
  return msg;
}

// Marks the origin local only for the local scheme with host "localhost", no port and at most a
// bare "/" as path. Otherwise the kind keeps its default, while url holds the engine's text in
// either case.
PageOrigin judge_origin(std::string_view engine_origin) {
  PageOrigin origin;
  origin.url = std::string(engine_origin);
  auto url = Url::parse(engine_origin);
  // The local origin, which is also the frontend's, is the only origin the
  // framework serves itself; its bridge scheme is not a page origin at all.
  if (url && url->scheme() == local_scheme && url->host() == "localhost" && !url->port() &&
      (url->path().empty() || url->path() == "/")) {
    origin.kind = PageOrigin::Kind::local;
  }
  return origin;
}

std::string bridge_reply(bool ok, const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw, and the
  // call would go unanswered.
  return nlohmann::json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns the script with this run's key in place of the marker. The key lands inside a
// single-quoted JavaScript string, so it must hold no quote, backslash or line break.
std::string bridge_script(std::string_view key) {
  std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__DESKVIEW__')) return;
  // Taken before any script of the page runs, so that a page cannot see or
  // bend the calls by replacing these.
  var fetchRef = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseRef = Promise;
  var StringRef = String;
  var create = Object.create;
  var encode = encodeURIComponent;
  var btoaRef = window.btoa.bind(window);
  var fromCharCode = String.fromCharCode;
  var isView = ArrayBuffer.isView;
  var ArrayBufferRef = ArrayBuffer;
  var Uint8ArrayRef = Uint8Array;
  // Promises and responses are the page's own types: their methods are
  // taken now and called through apply, so a page that replaces them later
  // cannot change what its calls are answered.
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var responseText = Response.prototype.text;
  var key = '@KEY@';
  var endpoint = 'deskview-ipc://localhost/';
  function base64(args) {
    var bytes = isView(args) ? new Uint8ArrayRef(args.buffer, args.byteOffset, args.byteLength) : new Uint8ArrayRef(args);
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += fromCharCode(bytes[i]);
    return btoaRef(text);
  }
  function invoke(cmd, args) {
    return new PromiseRef(function (resolve, reject) {
      // No prototype: a setter or a toJSON getter that the page puts on
      // Object.prototype would otherwise see the message, key included.
      var message = create(null);
      message.key = key;
      message.cmd = StringRef(cmd);
      if (args instanceof ArrayBufferRef || isView(args)) message.raw = base64(args);
      else message.args = args === undefined ? {} : args;
      // The engine reads every member of the request's options, and reads a
      // missing one through the prototype: the options have none either.
      var init = create(null);
      init.method = 'POST';
      init.body = stringify(message);
      init.mode = 'cors';
      init.credentials = 'omit';
      init.cache = 'no-store';
      var sent = fetchRef(endpoint + encode(message.cmd), init);
      var read = apply(then, sent, [function (r) { return apply(responseText, r, []); }]);
      apply(then, read, [function (text) {
        var answer = parse(text);
        if (answer.ok) resolve(answer.value); else reject(answer.value);
      }, function (e) { reject(StringRef(e)); }]);
    });
  }
  Object.defineProperty(window, '__DESKVIEW__', {
    value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false
  });
})();
)JS";
  // Replaces the first marker only, and 5 is its length; the script must keep exactly one.
  script.replace(script.find("@KEY@"), 5, key);
  return script;
}

namespace {

// Takes as long for a near miss as for a far one, so that a page timing
// its forged calls learns nothing about the key.
bool same_key(std::string_view given, std::string_view key) {
  // The loop indexes both strings by the key's length, so unequal lengths have to leave first.
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  // Differing bits pile up in diff and are not cleared again: 'a' against 'b' leaves 3, whatever
  // follows.
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

}  // namespace

// Every path out of here either finishes the request itself or leaves that to the Responder, whose
// destructor rejects a call that nobody answered.
void AppState::handle_bridge(BridgeRequest request) {
  auto message = parse_bridge_message(request.body);
  if (!message || !same_key(message->key, bridge_key)) {
    std::fprintf(stderr, "deskview: dropped a bridge call that does not carry this run's key\n");
    request.finish(403, "");
    return;
  }
  PageOrigin origin = judge_origin(request.origin);
  // A webview's window carries the same label in this framework.
  const std::string& webview = request.webview_label;
  const std::string& window = request.webview_label;

  // The reply lambda holds a shared pointer, so copies of it refer to the same finish function.
  auto finish = std::make_shared<std::function<void(int, std::string)>>(std::move(request.finish));
  Invoke call;
  call.body = std::move(message->body);
  call.window_label = window;
  call.webview_label = webview;
  call.origin = origin;
  // Holds the app state alive for as long as the call exists, even if a command answers later.
  call.app = shared_from_this();
  // A rejection also travels with status 200; the ok field tells it from a success.
  call.responder = Responder([finish](bool ok, nlohmann::json value) { (*finish)(200, bridge_reply(ok, value)); });

  static const AccessTable empty_table;
  // Without an access table the check still runs, against a default-constructed one. It is static
  // so that the reference stays valid.
  const AccessTable& table = context.access ? *context.access : empty_table;
  CheckOutcome outcome = check_call(table, message->command, window, webview, origin);
  call.command = outcome.command;
  switch (outcome.route) {
    case CheckOutcome::Route::refused:
      call.responder.reject(outcome.error);
      return;
    case CheckOutcome::Route::channel_data:
      // This framework sends no data over channels, so there is none to fetch.
      call.responder.reject("no channel data is pending");
      return;
    case CheckOutcome::Route::plugin: {
      call.grants = std::move(outcome.grants);
      AppHandle h = handle();
      Plugin* plugin = h.plugin(outcome.plugin);
      if (!plugin) {
        call.responder.reject(plugin_not_found_text(outcome.plugin));
        return;
      }
      // False means the plugin does not know the command. If it has answered already, the reject
      // does nothing, because the responder's reply is gone.
      if (!plugin->handle(call)) call.responder.reject(command_not_found_text(outcome.command));
      return;
    }
    case CheckOutcome::Route::command_handler:
      call.grants = std::move(outcome.grants);
      if (!command_handler || !command_handler(call)) call.responder.reject(command_not_found_text(outcome.command));
      return;
  }
}

}  // namespace deskview::detail
