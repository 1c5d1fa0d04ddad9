// Parsed absolute URLs. Parsing is done once, here, so that every decision
// about an address looks at the same normalised scheme and host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deskview/result.hpp"

namespace deskview {

class Url {
 public:
  // Accepts absolute URLs only. The scheme comes out in lower case; for
  // hierarchical URLs with a host the host is in ASCII lower case, an
  // international name in its punycode form, and a default port is dropped.
  // Tabs and line breaks are dropped and, in web addresses, a backslash
  // before the query is a slash, as a browser reads them.
  static Result<Url> parse(std::string_view text);

  [[nodiscard]] const std::string& scheme() const { return scheme_; }
  [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
  [[nodiscard]] std::optional<int> port() const { return port_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  // The text form, re-serialised from the parsed parts.
  [[nodiscard]] const std::string& str() const { return text_; }

  // scheme://host[:port], the form used for origins.
  [[nodiscard]] std::string origin() const;

 private:
  std::string scheme_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::string text_;
};

// ASCII case-insensitive comparison of whole strings; other bytes compare as
// they are.
[[nodiscard]] bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace deskview
