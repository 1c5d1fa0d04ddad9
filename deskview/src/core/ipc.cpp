/*
 * Carries a command's answer back to its caller, reads its arguments and matches URLs against
 * scopes. A Responder holds one reply function and gives it up on the first resolve or reject, so
 * later answers do nothing; if it is destroyed unanswered, it rejects. The scope check is separate
 * from that and works on the JSON values of the scope entries it is handed.
 */
#include "deskview/ipc.hpp"

#include "app_state.hpp"
#include "deskview/app.hpp"

namespace deskview {

Responder::Responder(Reply reply) : reply_(std::move(reply)) {}
// A moved-from std::function has an unspecified state. Without the explicit null, the old object's
// destructor might answer the call as well.
Responder::Responder(Responder&& other) noexcept : reply_(std::move(other.reply_)) { other.reply_ = nullptr; }
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call being overwritten would otherwise lose its only way to be answered.
    if (reply_) reply_(false, "the call was replaced before it was answered");
    reply_ = std::move(other.reply_);
    other.reply_ = nullptr;
  }
  return *this;
}
Responder::~Responder() {
  if (reply_) reply_(false, "the command gave no answer");
}

void Responder::resolve(nlohmann::json value) {
  if (!reply_) return;
  // Taken out before it is called, so that a second answer given while the reply runs finds
  // nothing to call.
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(true, std::move(value));
}

void Responder::reject(nlohmann::json value) {
  if (!reply_) return;
  auto reply = std::move(reply_);
  reply_ = nullptr;
  reply(false, std::move(value));
}

AppHandle Invoke::app_handle() const {
  // The cast is unchecked: app must point to a detail::AppState, as handle_bridge sets it.
  return AppHandle(std::static_pointer_cast<detail::AppState>(app));
}

Result<std::string> Invoke::string_arg(std::string_view key) const {
  auto fail = [&](const std::string& why) {
    return Error("invalid args `" + std::string(key) + "` for command `" + command + "`: " + why);
  };
  const auto* json = std::get_if<nlohmann::json>(&body);
  if (!json) return fail("the call carried raw bytes, not JSON arguments");
  if (!json->is_object()) return fail("command " + command + " missing required key " + std::string(key));
  auto it = json->find(key);
  if (it == json->end()) return fail("command " + command + " missing required key " + std::string(key));
  if (!it->is_string()) return fail("expected a string, found " + std::string(it->type_name()));
  return it->get<std::string>();
}

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string plugin_not_found_text(std::string_view plugin) { return "plugin " + std::string(plugin) + " not found"; }
std::string command_not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

namespace {

// URL patterns know one wildcard, '*', for any run; every other character,
// '[' and '?' of real URLs included, stands for itself.
bool star_match(std::string_view pat, std::string_view text) {
  // star remembers the last '*' and mark where its run ends. On a mismatch the run grows by one
  // character and matching resumes after the star: with "a*c" on "abcc", the run grows from "" to
  // "b" and then "bc" before the end fits.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && pat[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Pattern left over after trailing stars means the text was too short.
  return p == pat.size();
}

bool url_value_matches(const nlohmann::json& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto it = value.find("url");
  if (it == value.end() || !it->is_string()) return false;
  return star_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

bool url_scope_admits(const std::vector<const ScopeEntry*>& scopes, std::string_view url) {
  // All denials are tried before any allowance, so a denial in a later scope beats an allowance in
  // an earlier one. With no match at all, or no scopes, the answer is no.
  for (const auto* scope : scopes) {
    if (!scope) continue;
    for (const auto& v : scope->denied) {
      if (url_value_matches(v, url)) return false;
    }
  }
  for (const auto* scope : scopes) {
    if (!scope) continue;
    for (const auto& v : scope->allowed) {
      if (url_value_matches(v, url)) return true;
    }
  }
  return false;
}

}  // namespace deskview
