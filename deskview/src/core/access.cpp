#include "deskview/access.hpp"

namespace deskview {
namespace {

// Matches `text` against a glob; iterative with one backtrack point, so the
// cost stays linear in practice and bounded by |pattern| * |text|.
bool glob_match(std::string_view pat, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  auto class_match = [&](std::size_t& pi, char c) -> std::optional<bool> {
    // pat[pi] == '['; on success pi points past ']'.
    std::size_t i = pi + 1;
    bool negate = false;
    if (i < pat.size() && pat[i] == '!') { negate = true; ++i; }
    bool matched = false;
    bool first = true;
    while (i < pat.size() && (first || pat[i] != ']')) {
      first = false;
      char lo = pat[i];
      if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
        char hi = pat[i + 2];
        if (lo <= c && c <= hi) matched = true;
        i += 3;
      } else {
        if (lo == c) matched = true;
        ++i;
      }
    }
    if (i >= pat.size()) return std::nullopt;  // unterminated: compile() refuses these
    pi = i + 1;
    return matched != negate;
  };
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = p++;
      star_t = t;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') { ++p; ++t; continue; }
      if (pat[p] == '[') {
        std::size_t np = p;
        auto m = class_match(np, text[t]);
        if (m && *m) { p = np; ++t; continue; }
      } else if (pat[p] == text[t]) { ++p; ++t; continue; }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

Result<Pattern> Pattern::compile(std::string_view text) {
  Pattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*' || c == '?') pattern.literal_ = false;
    if (c == '[') {
      pattern.literal_ = false;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') ++j;
      if (j < text.size()) ++j;  // a ']' right after '[' belongs to the class
      while (j < text.size() && text[j] != ']') ++j;
      if (j >= text.size()) return Error("pattern `" + std::string(text) + "`: unterminated character class");
      i = j;
    }
  }
  return pattern;
}

bool Pattern::matches(std::string_view label) const {
  return literal_ ? label == text_ : glob_match(text_, label);
}

bool CommandGrant::admits(const PageOrigin& page, std::string_view window, std::string_view webview) const {
  if (origin != page.kind) return false;
  if (origin == PageOrigin::Kind::remote && !(remote_url && remote_url->matches(page.url))) return false;
  for (const auto& p : webviews) {
    if (p.matches(webview)) return true;
  }
  for (const auto& p : windows) {
    if (p.matches(window)) return true;
  }
  return false;
}

std::optional<std::vector<const CommandGrant*>> AccessTable::resolve(std::string_view key, std::string_view window,
                                                              std::string_view webview,
                                                              const PageOrigin& origin) const {
  std::lock_guard guard(lock_);
  if (auto denied = resolved_.denied.find(key); denied != resolved_.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grant.origin == origin.kind) return std::nullopt;
    }
  }
  auto allowed = resolved_.allowed.find(key);
  if (allowed == resolved_.allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> admitting;
  for (const auto& grant : allowed->second) {
    if (grant.admits(origin, window, webview)) admitting.push_back(&grant);
  }
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

const ScopeEntry* AccessTable::global_scope(std::string_view plugin) const {
  auto it = resolved_.global_scopes.find(plugin);
  return it == resolved_.global_scopes.end() ? nullptr : &it->second;
}

}  // namespace deskview
