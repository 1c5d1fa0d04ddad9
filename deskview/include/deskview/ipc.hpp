// The command bridge as the command handler and plugins see it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "deskview/access.hpp"
#include "deskview/result.hpp"

namespace deskview {

class AppHandle;

// Answers one call exactly once. A responder dropped without an answer
// answers with an error, so that no page waits forever.
class Responder {
 public:
  using Reply = std::function<void(bool ok, nlohmann::json value)>;
  Responder() = default;
  explicit Responder(Reply reply);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::json value);
  void reject(nlohmann::json value);
  [[nodiscard]] bool answered() const { return !reply_; }

 private:
  Reply reply_;
};

// Arguments as the page sent them: JSON, or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Invoke {
  std::string command;        // the handler's command name (for a plugin: the part after "plugin:<name>|")
  InvokeBody body;
  std::string window_label;   // of the calling webview
  std::string webview_label;
  PageOrigin origin;
  std::shared_ptr<void> app;  // opaque; use app_handle()
  Responder responder;
  std::vector<const CommandGrant*> grants;

  [[nodiscard]] AppHandle app_handle() const;

  // A named string argument, or the framework's invalid-arguments error, which
  // names the key and the command.
  [[nodiscard]] Result<std::string> string_arg(std::string_view key) const;
};

// The texts with which refused and unknown calls fail.
std::string not_allowed_text(std::string_view key);
std::string plugin_not_found_text(std::string_view plugin);
std::string command_not_found_text(std::string_view command);

// True when `text` of a URL matches one of the allowed values of the scopes
// and none of the denied ones; values are objects {"url": "<pattern>"}.
[[nodiscard]] bool url_scope_admits(const std::vector<const ScopeEntry*>& scopes, std::string_view url);

}  // namespace deskview
