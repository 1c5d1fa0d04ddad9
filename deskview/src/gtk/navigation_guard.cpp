/*
 * Answers web processes that ask whether a page may load a URL, over an abstract Unix socket with
 * a random name. The name and token from extension_data() are what a process needs to connect and
 * be heard. on_incoming() drops peers running as another user and gives each remaining connection
 * a heap-allocated Connection. From there read_next() and on_line() alternate: read a line, check
 * its token, call the decide callback, write the answer, read again.
 */
#include "navigation_guard.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "web_extension/navigation_protocol.hpp"

namespace deskview::gtk {

// Travels as the user data of the pending read. on_line() deletes it when the connection ends, so
// it must not be touched after that.
struct NavigationGuard::Connection {
  NavigationGuard* guard = nullptr;
  GObjectPtr<GSocketConnection> socket;
  GObjectPtr<GDataInputStream> input;
  GObjectPtr<GCancellable> cancel;
};

namespace {

// Yields two digits per byte, so 12 bytes give 24 characters. One 32-bit draw covers four bytes,
// and the inner bound cuts the last draw short when the count is not a multiple of four.
std::string random_hex(std::size_t bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; i += 4) {
    guint32 r = g_random_int();
    for (int k = 0; k < 4 && i + static_cast<std::size_t>(k) < bytes; ++k) {
      out.push_back(hex[(r >> 4) & 15]);
      out.push_back(hex[r & 15]);
      r >>= 8;
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<NavigationGuard> NavigationGuard::start(Decide decide, std::string& error) {
  std::unique_ptr<NavigationGuard> guard(new NavigationGuard);
  guard->decide_ = std::move(decide);
  guard->name_ = "deskview-navigation-" + std::to_string(getpid()) + "-" + random_hex(12);
  guard->token_ = random_hex(24);
  guard->service_.reset(g_socket_service_new());
  GObjectPtr<GSocketAddress> address(
      g_unix_socket_address_new_with_type(guard->name_.c_str(), -1, G_UNIX_SOCKET_ADDRESS_ABSTRACT));
  GError* raw = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(guard->service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw)) {
    UniqueError err(raw);
    error = err->message;
    return nullptr;
  }
  g_signal_connect(guard->service_.get(), "incoming", G_CALLBACK(on_incoming), guard.get());
  g_socket_service_start(guard->service_.get());
  return guard;
}

NavigationGuard::~NavigationGuard() {
  if (service_) {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }
}

// The variant is floating: whoever takes it must sink it.
GVariant* NavigationGuard::extension_data() const { return g_variant_new("(ss)", name_.c_str(), token_.c_str()); }

gboolean NavigationGuard::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  // Only this user's processes may ask; the token below narrows it to the
  // web processes this program started.
  GError* raw = nullptr;
  GObjectPtr<GCredentials> peer(g_socket_get_credentials(g_socket_connection_get_socket(connection), &raw));
  UniqueError err(raw);
  // A failed user lookup yields -1, which does not match getuid() either. Returning without a
  // reference lets the connection close.
  if (!peer || g_credentials_get_unix_user(peer.get(), nullptr) != getuid()) return TRUE;
  auto* c = new Connection;
  c->guard = static_cast<NavigationGuard*>(self);
  // The service drops its own reference once this handler returns.
  c->socket.reset(G_SOCKET_CONNECTION(g_object_ref(connection)));
  c->input.reset(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))));
  c->cancel.reset(g_cancellable_new());
  c->guard->read_next(c);
  return TRUE;
}

void NavigationGuard::read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->input.get(), G_PRIORITY_DEFAULT, c->cancel.get(), on_line, c);
}

void NavigationGuard::on_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  GError* raw = nullptr;
  gsize length = 0;
  UniqueChars line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &raw));
  UniqueError err(raw);
  // End of stream gives a null line without an error, so both are tested.
  if (!line || err) {
    delete c;  // closed, or the guard went away
    return;
  }
  auto question = navproto::parse_question(std::string_view(line.get(), length));
  if (!question || question->token != c->guard->token_) {
    delete c;
    return;
  }
  // The next read starts after the answer is written, so questions on one connection are answered
  // in order.
  const bool allowed = c->guard->decide_(question->page_id, question->redirect, question->url);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->socket.get()));
  const char* answer = allowed ? "1\n" : "0\n";
  // Two bytes are the digit and the newline, without the terminating null.
  if (!g_output_stream_write_all(out, answer, 2, nullptr, nullptr, &raw)) {
    UniqueError werr(raw);
    delete c;
    return;
  }
  c->guard->read_next(c);
}

std::string web_extension_directory() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> candidates;
  // An executable at /opt/app/bin/x gives /opt/app/lib/deskview/extensions. If the link cannot be
  // read, the list stays empty and so does the result.
  if (!ec) candidates.push_back(exe.parent_path().parent_path() / "lib" / "deskview" / "extensions");
  for (const auto& dir : candidates) {
    if (fs::exists(dir / "libdeskview-navigation.so", ec)) return dir.string();
  }
  return {};
}

}  // namespace deskview::gtk
