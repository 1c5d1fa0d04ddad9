#include "deskview/url.hpp"

#include <glib.h>

#include <memory>

#include "gobject_ptr.hpp"

namespace deskview {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"}) {
    if (scheme == s) return true;
  }
  return false;
}

// What a browser does to the text before it parses it, so that an address
// means here what it means to the engine: surrounding spaces and controls go,
// tabs and line breaks vanish wherever they are, and in web addresses a
// backslash before the query counts as a slash.
std::string browser_form(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  const std::size_t colon = out.find(':');
  if (colon == std::string::npos || !is_special(lower_ascii(std::string_view(out).substr(0, colon)))) return out;
  for (std::size_t i = colon + 1; i < out.size() && out[i] != '?' && out[i] != '#'; ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

}  // namespace

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

Result<Url> Url::parse(std::string_view text) {
  // GUri rejects embedded NULs only if it sees them; refuse them up front.
  if (text.find('\0') != std::string_view::npos) return Error("URL contains a NUL byte");
  std::string owned = browser_form(text);
  GError* raw_error = nullptr;
  // Spaces inside an address are refused: the engine escapes them before it
  // reports a URL, so only raw text from elsewhere still holds one.
  UniquePtr<GUri> uri(g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &raw_error));
  UniqueError error(raw_error);
  if (!uri) return Error(std::string("invalid URL: ") + (error ? error->message : "unparseable"));

  Url url;
  url.scheme_ = lower_ascii(g_uri_get_scheme(uri.get()));
  std::string build_host;  // as GUri wants it: IPv6 without brackets
  if (const char* host = g_uri_get_host(uri.get()); host && *host) {
    std::string h = host;
    if (h.find(':') != std::string::npos) {
      // An IPv6 literal; GUri has checked its form.
      build_host = lower_ascii(h);
      url.host_ = "[" + build_host + "]";
    } else {
      // Percent-escapes in a host name are decoded before it is compared.
      if (h.find('%') != std::string::npos) {
        UniqueChars unescaped(g_uri_unescape_string(h.c_str(), nullptr));
        if (!unescaped) return Error("invalid URL: bad escape in host");
        h = unescaped.get();
      }
      for (unsigned char c : h) {
        // Characters no host name may hold, as browsers define them.
        if (c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
          return Error("invalid URL: forbidden character in host");
        }
      }
      if (!g_utf8_validate(h.data(), static_cast<gssize>(h.size()), nullptr)) return Error("invalid URL: host is not UTF-8");
      UniqueChars ascii(g_hostname_to_ascii(h.c_str()));
      if (!ascii) return Error("invalid URL: host cannot be written in ASCII");
      h = lower_ascii(ascii.get());
      build_host = h;
      url.host_ = std::move(h);
    }
  }
  int port = g_uri_get_port(uri.get());
  if (port >= 0 && default_port(url.scheme_) != port) url.port_ = port;
  url.path_ = g_uri_get_path(uri.get());

  // Dot segments can leave a path that begins "//"; without a host it
  // would read back as one, and GLib refuses to write it.
  if (!g_uri_get_host(uri.get()) && url.path_.starts_with("//")) return Error("invalid URL: path begins // without a host");
  UniquePtr<GUri> normal(g_uri_build_with_user(
      G_URI_FLAGS_ENCODED, url.scheme_.c_str(), g_uri_get_user(uri.get()), g_uri_get_password(uri.get()),
      g_uri_get_auth_params(uri.get()), url.host_ ? build_host.c_str() : (g_uri_get_host(uri.get()) ? "" : nullptr),
      url.port_.value_or(-1), g_uri_get_path(uri.get()), g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
  UniqueChars str(normal ? g_uri_to_string(normal.get()) : nullptr);
  if (!str) return Error("invalid URL: cannot be written back");
  url.text_ = str.get();
  return url;
}

std::string Url::origin() const {
  std::string out = scheme_ + "://" + host_.value_or("");
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

}  // namespace deskview
