// Runs inside each web process. The UI process cannot tell, when it decides
// a navigation, which frame it targets; here, just before a request leaves,
// it can be told: the engine stamps Sec-Fetch-Dest on http(s) requests
// ("document" only for a top-level document), and for the schemes it does
// not stamp (data:, blob:, the framework's own) a main-frame load is the one
// whose URL the page has just taken as its provisional address. Each
// main-frame request, every redirect hop included, is put to the UI process
// and held until it answers.
#include <glib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "navigation_protocol.hpp"

namespace {

struct Guard {
  std::string socket_name;
  std::string token;
  int fd = -1;
};

Guard* guard() {
  static Guard g;
  return &g;
}

bool write_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool connect_guard(Guard& g) {
  if (g.fd >= 0) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract name: sun_path starts with a NUL byte.
  if (g.socket_name.size() + 1 > sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path + 1, g.socket_name.data(), g.socket_name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + g.socket_name.size());
  timeval tv{deskview::navproto::answer_timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return false;
  }
  g.fd = fd;
  return true;
}

void drop_connection(Guard& g) {
  if (g.fd >= 0) ::close(g.fd);
  g.fd = -1;
}

// True lets the request go. Any failure to get an answer refuses it.
bool ask(guint64 page_id, bool redirect, const char* uri) {
  Guard& g = *guard();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connect_guard(g)) return false;
    std::string line = deskview::navproto::question(g.token, page_id, redirect, uri);
    if (!write_all(g.fd, line)) {
      drop_connection(g);
      continue;
    }
    char answer[2];
    std::size_t got = 0;
    while (got < sizeof answer) {
      ssize_t n = ::recv(g.fd, answer + got, sizeof answer - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof answer || answer[1] != '\n') {
      // A timeout or a closed peer: the stream is out of step, start anew
      // next time, but never let this request through.
      drop_connection(g);
      return false;
    }
    return answer[0] == '1';
  }
  return false;
}

bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

bool is_main_frame_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  // Pages cannot set Sec- headers themselves, so the stamp is the engine's.
  if (const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr) {
    return std::strcmp(dest, "document") == 0;
  }
  // The page's address moves to a main-frame navigation's URL when its
  // provisional load starts, before the first request, and stays on the
  // previous hop until a redirect has been sent. A frame that loads the very
  // URL of the main frame is asked as well: more questions, never fewer.
  const char* page_uri = webkit_web_page_get_uri(page);
  if (redirected) return same_text(page_uri, webkit_uri_response_get_uri(redirected));
  return same_text(page_uri, webkit_uri_request_get_uri(request));
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri) return FALSE;
  if (!is_main_frame_request(page, request, redirected)) return FALSE;
  if (ask(webkit_web_page_get_id(page), redirected != nullptr, uri)) return FALSE;
  // A cancelled redirect ends the navigation and keeps the page. Cancelling
  // the first request instead commits an empty document in the page's place.
  if (redirected) return TRUE;
  webkit_uri_request_set_uri(request, deskview::navproto::refused_url);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                             const GVariant* data) {
  const char* name = nullptr;
  const char* token = nullptr;
  auto* variant = const_cast<GVariant*>(data);
  if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(ss)"))) return;
  g_variant_get(variant, "(&s&s)", &name, &token);
  guard()->socket_name = name;
  guard()->token = token;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
