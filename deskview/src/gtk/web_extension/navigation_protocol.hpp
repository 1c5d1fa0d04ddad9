// The line protocol between the web-process extension and the UI process:
// "<token> <page id> <0|1 redirect> <url>\n" asked, "1\n" or "0\n" answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace deskview::navproto {

// How long a web process holds a request for an answer before refusing it.
inline constexpr int answer_timeout_seconds = 20;

// Where a refused first request of a main-frame navigation is sent instead:
// it loads nothing, leaves nothing, and the UI process refuses its response,
// which ends the navigation with the page as it was.
inline constexpr const char* refused_url = "data:,deskview-navigation-refused";

inline std::string question(std::string_view token, std::uint64_t page_id, bool redirect, std::string_view url) {
  std::string line;
  line.append(token).append(" ").append(std::to_string(page_id)).append(redirect ? " 1 " : " 0 ");
  // URLs the engine hands over are already escaped; a raw newline would
  // still split the line, so it is escaped once more.
  for (char c : url) {
    if (c == '\n') line.append("%0A");
    else if (c == '\r') line.append("%0D");
    else line.push_back(c);
  }
  line.push_back('\n');
  return line;
}

struct Question {
  std::string token;
  std::uint64_t page_id = 0;
  bool redirect = false;
  std::string url;
};

inline std::optional<Question> parse_question(std::string_view line) {
  Question q;
  auto a = line.find(' ');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto c = line.find(' ', b + 1);
  if (c == std::string_view::npos) return std::nullopt;
  q.token = std::string(line.substr(0, a));
  auto id = line.substr(a + 1, b - a - 1);
  if (id.empty()) return std::nullopt;
  for (char ch : id) {
    if (ch < '0' || ch > '9') return std::nullopt;
    q.page_id = q.page_id * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  auto r = line.substr(b + 1, c - b - 1);
  if (r != "0" && r != "1") return std::nullopt;
  q.redirect = r == "1";
  q.url = std::string(line.substr(c + 1));
  return q;
}

}  // namespace deskview::navproto
