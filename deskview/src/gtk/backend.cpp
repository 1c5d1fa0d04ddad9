// The Linux backend: GtkWindow + WebKitWebView on the default GLib main
// context, the two custom schemes (local assets and the command bridge), and
// the desktop services over the session bus.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "core/backend.hpp"
#include "core/gobject_ptr.hpp"
#include "core/names.hpp"
#include "deskview/log.hpp"
#include "deskview/url.hpp"
#include "gtk/browser_defaults.hpp"
#include "gtk/find_bar.hpp"
#include "gtk/navigation_guard.hpp"
#include "gtk/notifications.hpp"
#include "gtk/status_notifier.hpp"
#include "gtk/web_extension/navigation_protocol.hpp"

namespace deskview::gtk {
namespace {

using detail::BackendWindow;
using detail::WindowCallbacks;
using detail::WindowOptions;

constexpr const char* local_scheme = "deskview";
constexpr const char* bridge_scheme = "deskview-ipc";

// Runs once on a later turn of the default main context; safe from any thread.
void post_to_main(std::function<void()> fn) {
  // GLib carries a single untyped pointer, so the callable moves to the heap. The destroy notify
  // at the end of the call frees it, which also covers a source that is removed before it has run.
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  // An idle source starts out at a lower priority and would wait behind redraws. At the default
  // priority posted tasks take their turn with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The context took its own reference when the source was attached, so this gives up ours and
  // does not cancel the task.
  g_source_unref(source);
}

bool is_loaded_by_the_engine(const char* uri) {
  // Loads of these schemes pass the web process as requests, where the guard
  // sees them with their frame. An iframe's srcdoc document loads nothing and
  // has content only inside its frame. Anything else is asked here, frames'
  // navigations too: the engine would show a main frame nothing but an
  // error page or an empty document for them, so they are never let through
  // unasked.
  if (g_ascii_strcasecmp(uri, "about:srcdoc") == 0) return true;
  UniqueChars scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  for (const char* s : {"http", "https", "data", "blob", local_scheme}) {
    if (g_ascii_strcasecmp(scheme.get(), s) == 0) return true;
  }
  return false;
}

class GtkBackend;

// One toplevel window with its web view. The object is empty until build() has run, and GTK may
// destroy the widgets before the core drops the object. on_destroy nulls both pointers at that
// moment, so later operations return an error instead of touching freed widgets.
class GtkWindowImpl final : public BackendWindow {
 public:
  GtkWindowImpl(GtkBackend& backend, std::string label, WindowCallbacks callbacks)
      : backend_(backend), label_(std::move(label)), callbacks_(std::move(callbacks)) {}
  ~GtkWindowImpl() override;

  Result<void> build(const WindowOptions& options, WebKitWebContext* context);

  Result<void> show() override { return with_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
  Result<void> hide() override { return with_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
  Result<void> unminimize() override { return with_window([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  Result<void> set_focus() override {
    return with_window([](GtkWindow* w) {
      // A real server timestamp lets the window manager's focus-stealing
      // rule see this as a fresh request rather than a stale one.
      guint32 stamp = GDK_CURRENT_TIME;
      // The GdkWindow is null until the widget is realized, and on Wayland it is not an X11
      // window. In both cases the stamp stays GDK_CURRENT_TIME.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      if (gdk && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
      gtk_window_present_with_time(w, stamp);
    });
  }
  Result<bool> is_visible() override {
    if (!window_) return gone();
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
  }
  Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<void> set_fullscreen(bool on) override {
    return with_window([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  Result<void> set_zoom(double factor) override {
    if (!view_) return gone();
    defaults_->set_zoom(factor);
    return {};
  }
  Result<void> eval(const std::string& script) override {
    if (!view_) return gone();
    // No callback is passed, so success means that the script was handed to the engine. Its
    // result, or an exception it throws, is not reported here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }
  // Destroying the widget runs on_destroy before this returns, but the core's own callback is
  // posted. This object therefore still exists when close() comes back.
  Result<void> close() override { return with_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); }); }

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  // A missing callback counts as a refusal here. Allowing by default when the application sets no
  // handler is decided in the core's callback.
  bool allow_navigation(const std::string& url) { return callbacks_.navigation && callbacks_.navigation(url); }

 private:
  static Error gone() { return Error("the window has been closed"); }
  template <class F>
  Result<void> with_window(F f) {
    if (!window_) return gone();
    f(window_);
    return {};
  }
  Result<bool> has_state(GdkWindowState flag) {
    if (!window_) return gone();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window that was never realized has no GdkWindow and so reports false rather than an error.
    return gdk && (gdk_window_get_state(gdk) & flag) != 0;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkBackend& backend_;
  std::string label_;
  WindowCallbacks callbacks_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  // Members are destroyed in reverse order, so `defaults_`, which was given a reference to the
  // find bar, goes before it. Keep this order of declaration.
  std::unique_ptr<FindBar> find_bar_;
  std::unique_ptr<BrowserDefaults> defaults_;
};

class GtkBackend final : public detail::Backend {
 public:
  // The thread that constructs the backend counts as the main thread from then on, so construction
  // has to happen on the thread that will call run().
  GtkBackend() : main_thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // process. create_window turns the stored result into an error.
    display_ = gtk_init_check(nullptr, nullptr);
  }
  ~GtkBackend() override { g_main_loop_unref(loop_); }

  void set_asset_server(std::function<void(std::string_view, std::function<void(int, std::string, std::vector<std::uint8_t>)>)>
                            serve) override {
    serve_asset_ = std::move(serve);
  }
  void set_bridge_server(std::function<void(detail::BridgeRequest)> handle) override { handle_bridge_ = std::move(handle); }

  Result<std::unique_ptr<BackendWindow>> create_window(const WindowOptions& options, WindowCallbacks callbacks) override {
    if (!display_) {
      const char* name = g_getenv("DISPLAY");
      return Error(std::string("cannot open the display") + (name ? std::string(" \"") + name + "\"" : " (DISPLAY is not set)"));
    }
    WebKitWebContext* context = web_context(options.data_identifier);
    auto window = std::make_unique<GtkWindowImpl>(*this, options.label, std::move(callbacks));
    if (auto r = window->build(options, context); !r) return r.error();
    // The page id is the key under which the guard asks about a page and by which scheme requests
    // find their window. The map holds plain pointers, so a window has to leave it through
    // forget() before it dies.
    windows_[webkit_web_view_get_page_id(window->view())] = window.get();
    return std::unique_ptr<BackendWindow>(std::move(window));
  }

  Result<std::unique_ptr<detail::BackendTray>> create_tray(const TrayIconBuilder::Options& options,
                                                           detail::TrayCallbacks callbacks) override {
    return create_status_notifier(options, std::move(callbacks));
  }

  Result<void> open_uri(const std::string& uri) override {
    // GIO hands the URL to the default handler as one argument; no shell.
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
      UniqueError err(raw);
      return Error(err ? err->message : "no application handles this address");
    }
    return {};
  }

  Result<void> notify(const detail::Notification& n, std::function<void(Result<void>)> done) override {
    return send_notification(n, std::move(done));
  }

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void run(std::function<void()> ready) override {
    // `ready` runs from inside the loop rather than before it. A quit() made ahead of
    // g_main_loop_run would be lost, while one made by `ready` ends the run.
    post(std::move(ready));
    g_main_loop_run(loop_);
  }
  void quit() override { g_main_loop_quit(loop_); }

  void exit_process(std::int32_t code) override {
    flush_session_bus();
    // _exit runs no destructors or atexit handlers and does not flush stdio, so buffered output
    // would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }

  void forget(WebKitWebView* view) {
    // The view is null when on_destroy has already removed the entry, which lets the destructor
    // call this a second time without harm.
    if (view) windows_.erase(webkit_web_view_get_page_id(view));
  }
  GtkWindowImpl* window_of(WebKitWebView* view) {
    if (!view) return nullptr;
    auto it = windows_.find(webkit_web_view_get_page_id(view));
    return it == windows_.end() ? nullptr : it->second;
  }
  [[nodiscard]] bool guarded() const { return guard_ != nullptr; }

 private:
  WebKitWebContext* web_context(const std::string& identifier);
  WebKitWebsiteDataManager* data_manager(const std::string& identifier);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer self);

  std::thread::id main_thread_;
  GMainLoop* loop_;
  bool display_ = false;
  std::function<void(std::string_view, std::function<void(int, std::string, std::vector<std::uint8_t>)>)> serve_asset_;
  std::function<void(detail::BridgeRequest)> handle_bridge_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<NavigationGuard> guard_;
  std::map<guint64, GtkWindowImpl*> windows_;
};

// ---- the engine's context --------------------------------------------------

WebKitWebsiteDataManager* GtkBackend::data_manager(const std::string& identifier) {
  const char* data_home = g_get_user_data_dir();
  const char* cache_home = g_get_user_cache_dir();
  std::string problem;
  // The identifier becomes one path component below, so it has to pass as a plain name before a
  // path is built from it.
  if (!detail::is_plain_name(identifier)) {
    problem = "the identifier \"" + identifier + "\" is not a folder name";
  } else if (!data_home || !g_path_is_absolute(data_home) || !cache_home || !g_path_is_absolute(cache_home)) {
    problem = "the user's data folder is unknown";
  }
  if (!problem.empty()) {
    log::error("deskview",
               "failed to resolve the app local data directory, the webview falls back to its default data directory: " +
                   problem);
    // The window still opens in this case, with the engine's default folders in place of the
    // application's own.
    return webkit_website_data_manager_new(nullptr);
  }
  // With "/data" as the data home and "demo" as the identifier, the engine's data goes to
  // "/data/demo". The cache folder is formed the same way under the cache home.
  UniqueChars data(g_build_filename(data_home, identifier.c_str(), nullptr));
  UniqueChars cache(g_build_filename(cache_home, identifier.c_str(), nullptr));
  return webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr);
}

WebKitWebContext* GtkBackend::web_context(const std::string& identifier) {
  // The context is built once and shared by all windows of this backend, so the identifier of the
  // first window decides the data folder and later ones have no effect.
  if (context_) return context_.get();
  GObjectPtr<WebKitWebsiteDataManager> data(data_manager(identifier));
  // A certificate the system does not trust fails the load; there is no
  // exception to click through.
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = context_.get();

  std::string dir = web_extension_directory();
  std::string error;
  // With no extension directory the guard is not started and `error` stays empty. The warning
  // below uses `dir` to tell this case from a guard that failed to listen.
  if (!dir.empty()) {
    guard_ = NavigationGuard::start(
        [this](std::uint64_t page_id, bool, const std::string& url) {
          auto it = windows_.find(page_id);
          // A page id with no window, such as one whose window has just closed, is refused.
          return it != windows_.end() && it->second->allow_navigation(url);
        },
        error);
  }
  if (guard_) {
    // The engine reads these settings when it starts a web process, so they have to be in place
    // before the first view is created from this context.
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(context, guard_->extension_data());
  } else {
    // Without the guard every navigation, frames' too, is asked in the UI
    // process: more questions, never fewer.
    log::warn("deskview", dir.empty() ? "the navigation guard's extension is not installed"
                                      : "the navigation guard cannot listen: " + error);
  }

  // The handlers get this backend as a bare pointer with no destroy notify, so the backend must
  // outlive any request made through the context.
  webkit_web_context_register_uri_scheme(context, local_scheme, on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, bridge_scheme, on_bridge_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Local: remote pages can neither load nor fetch the frontend.
  webkit_security_manager_register_uri_scheme_as_local(security, local_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme);
  // Without the secure mark, a call to the bridge from an https page would be blocked as mixed
  // content. The CORS mark puts such calls under the usual cross-origin rules, which answer_bridge
  // meets with its headers.
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge_scheme);
  return context;
}

// ---- the two schemes ---------------------------------------------------------

// Hands `data` to GLib without a copy; GLib frees it with the bytes.
template <class Container>
UniquePtr<GBytes> take_bytes(Container data) {
  auto* owned = new Container(std::move(data));
  // The pointer is read from the heap object, after the move. A short string keeps its characters
  // inside the string object itself, so a pointer taken from the parameter would dangle once this
  // function returned.
  return UniquePtr<GBytes>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned));
}

void finish(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body,
            const std::vector<std::pair<const char*, std::string>>& headers = {}) {
  // The stream holds its own reference to the bytes and the response one to the stream, so callers
  // may pass a temporary `body` that is released right after this call.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool is_localhost(WebKitURISchemeRequest* request) {
  UniquePtr<GUri> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  return uri && g_uri_get_host(uri.get()) && g_ascii_strcasecmp(g_uri_get_host(uri.get()), "localhost") == 0 &&
         g_uri_get_port(uri.get()) == -1;
}

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (!self->serve_asset_ || !is_localhost(request)) {
    return finish(request, 404, "text/plain", take_bytes(std::string()).get());
  }
  // The answer may come after this handler has returned, so the callback shares a reference that
  // keeps the request alive until then. It calls into the engine directly, without the hop that
  // the bridge's answers take, so it has to be called on the main thread.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
  self->serve_asset_(webkit_uri_scheme_request_get_path(request),
                     [held](int status, std::string mime, std::vector<std::uint8_t> body) {
                       finish(held.get(), status, mime.c_str(), take_bytes(std::move(body)).get());
                     });
}

// What a bridge call needs while its body is read asynchronously. Exactly one owner holds it at a
// time: on_bridge_request, then the pending read as a raw pointer, then the completion callback,
// which passes it on to deliver_bridge or lets it go.
struct BridgeRead {
  const std::function<void(detail::BridgeRequest)>* handle;  // the backend's, which outlives every request
  GObjectPtr<WebKitURISchemeRequest> request;
  std::string origin;
  std::string label;
  GObjectPtr<GOutputStream> sink;
};

// Ends a bridge request that gets no answer: the page's fetch fails as if
// the network had, with nothing to read, not even a status.
void drop_bridge(WebKitURISchemeRequest* request) {
  UniqueError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "dropped"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer_bridge(WebKitURISchemeRequest* request, const std::string& origin, int status, std::string body) {
  // Any status but 200 looks to the page like a request that was dropped, and the reply text is
  // discarded. An error meant for the page to read therefore has to travel in the body of a 200.
  if (status != 200) return drop_bridge(request);
  // The caller's own origin is echoed rather than a wildcard, so the engine lets that origin read
  // the reply and no other.
  finish(request, status, "application/json", take_bytes(std::move(body)).get(),
         {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}});
}

void deliver_bridge(std::unique_ptr<BridgeRead> read) {
  std::string body;
  // No sink means that the request had no body. The call is still delivered, with an empty string.
  if (read->sink) {
    auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink.get());
    // The data size counts the bytes written, not the larger buffer the stream may have allocated.
    // Passing a length also keeps NUL bytes in the body.
    body.assign(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                g_memory_output_stream_get_data_size(memory));
  }
  // `finish` is stored in a std::function, which must be copyable, so the single reference moves
  // into a shared pointer that the copies have in common.
  std::shared_ptr<WebKitURISchemeRequest> held(read->request.release(), g_object_unref);
  detail::BridgeRequest call;
  call.origin = read->origin;
  call.body = std::move(body);
  call.webview_label = read->label;
  call.finish = [held, origin = read->origin](int status, std::string reply) {
    // Answers may come from any thread; the engine takes them on its own.
    post_to_main([held, origin, status, reply = std::move(reply)]() mutable {
      answer_bridge(held.get(), origin, status, std::move(reply));
    });
  };
  (*read->handle)(std::move(call));
}

void GtkBackend::on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The window, and through it the label given to the core, comes from the view that made the
  // request and not from anything the page wrote into it.
  GtkWindowImpl* window = self->window_of(webkit_uri_scheme_request_get_web_view(request));
  // The engine stamps the Origin of the calling document on a cross-origin
  // fetch, and every page is cross-origin to this scheme. A request without
  // one (a navigation, a no-cors fetch) or with an opaque one (a sandboxed
  // frame) names no page that could be judged, so it is not answered.
  if (!self->handle_bridge_ || !is_localhost(request) || !origin || g_strcmp0(origin, "null") == 0 || !window ||
      !method || g_ascii_strcasecmp(method, "POST") != 0) {
    std::fprintf(stderr, "deskview: dropped a bridge request without a page origin or not a POST\n");
    return drop_bridge(request);
  }
  // The origin is copied into the record because the header text belongs to the request's headers.
  // The extra reference keeps the request alive until the body has been read.
  auto read = std::make_unique<BridgeRead>(
      BridgeRead{&self->handle_bridge_, GObjectPtr<WebKitURISchemeRequest>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                 origin, window->label(), nullptr});
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return deliver_bridge(std::move(read));
  read->sink.reset(g_memory_output_stream_new_resizable());
  // Taken before read.release() gives the record away in the same call. The record still owns the
  // stream while the copy runs.
  GOutputStream* sink = read->sink.get();
  // The body is read without blocking the main loop, and the completion callback runs on a later
  // turn. GIO holds its own references to both streams meanwhile, so the local `body` may go out
  // of scope.
  g_output_stream_splice_async(
      sink, body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer pending) {
        // Takes back the record released below before anything can fail, so it is freed on the
        // error path as well.
        std::unique_ptr<BridgeRead> owned(static_cast<BridgeRead*>(pending));
        GError* raw = nullptr;
        if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &raw) < 0) {
          UniqueError err(raw);
          return drop_bridge(owned->request.get());
        }
        deliver_bridge(std::move(owned));
      },
      read.release());
}

// ---- windows -----------------------------------------------------------------

GdkPixbuf* pixbuf_of(const Image& image) {
  // The pixbuf refers to the pixels it is given and does not copy them, so it gets a copy of its
  // own that its destroy callback deletes. Rows are packed at four bytes a pixel: an image 32 wide
  // has a row stride of 128.
  auto* copy = new std::vector<std::uint8_t>(image.rgba().begin(), image.rgba().end());
  return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
                                  static_cast<int>(image.height()), static_cast<int>(image.width() * 4),
                                  [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
}

Result<void> GtkWindowImpl::build(const WindowOptions& options, WebKitWebContext* context) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& script : options.scripts) {
    // Scripts run at document start, before the page's own. The flag chooses between the top frame
    // alone and all frames.
    WebKitUserScript* s = webkit_user_script_new(
        script.source.c_str(), script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), s);
    webkit_user_script_unref(s);
  }
  // The context can be set only while the view is being constructed, which is why the view comes
  // from g_object_new with properties. The content manager already holds the scripts at this
  // point, so the first page gets them too.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content.get(), nullptr));
  // Scripted window.open without a user gesture is otherwise dropped before
  // it is decided; every request for a new window is to reach the handler.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);  // the inspector, from the menu and its keys

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options.title.c_str());
  gtk_window_set_default_size(window_, options.width, options.height);
  gtk_window_set_resizable(window_, options.resizable);
  if (options.min_size) {
    // Geometry hints reach the window manager, which holds the limit while
    // the user drags.
    GdkGeometry hints{};
    hints.min_width = options.min_size->first;
    hints.min_height = options.min_size->second;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (options.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (options.icon && options.icon->valid()) {
    GObjectPtr<GdkPixbuf> icon(pixbuf_of(*options.icon));
    // The window takes its own reference to the icon, so ours may end with this block.
    gtk_window_set_icon(window_, icon.get());
  }
  // The find bar floats over the page rather than pushing it down.
  GtkWidget* overlay = gtk_overlay_new();
  find_bar_ = std::make_unique<FindBar>(view_);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), find_bar_->widget());
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(overlay);
  // The find bar has to exist before this, since it is passed by reference. Capturing `this` works
  // because the callback is held by an object that this window owns.
  defaults_ = std::make_unique<BrowserDefaults>(window_, view_, *find_bar_, [this](std::string what) {
    if (callbacks_.drag_drop) callbacks_.drag_drop(std::move(what));
  });
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (options.visible) gtk_widget_show(GTK_WIDGET(window_));
  // Loading comes last, after the signals are connected, so that the first address also passes
  // through on_decide_policy and its progress reaches on_load_changed.
  webkit_web_view_load_uri(view_, options.url.c_str());
  return {};
}

GtkWindowImpl::~GtkWindowImpl() {
  backend_.forget(view_);
  // `window_` is null if GTK destroyed the window first, and then nothing is left to undo.
  // Otherwise the signals are cut before the widget is destroyed, so on_destroy does not run on an
  // object that is going away and the core's destroyed callback is not posted.
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // Something else may still hold a reference to the view after the window is gone. Cutting its
  // signals keeps a late one from reaching an object that the core may have deleted.
  g_signal_handlers_disconnect_by_data(self->view_, self);
  self->backend_.forget(self->view_);
  self->window_ = nullptr;
  self->view_ = nullptr;
  // The core drops this object in the callback; not while GTK is still
  // inside the widget's own destruction.
  auto destroyed = self->callbacks_.destroyed;
  if (destroyed) post_to_main(std::move(destroyed));
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The handler is told of the request, and the action is then ignored whatever it does.
    // Requests that arrive through the engine's create signal are reported in the same way by
    // on_create.
    if (self->callbacks_.new_window && uri) self->callbacks_.new_window(uri, WindowFeatures{});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The stand-in of a request that the guard refused (see the extension).
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !uri ||
        std::strcmp(uri, navproto::refused_url) != 0) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The guard asks, frame-aware, about what the engine sends. Some addresses
  // the engine accepts (a space in the host) are never sent, so the guard
  // would not see them: those are put to the core here, which refuses them.
  if (self->backend_.guarded() && is_loaded_by_the_engine(uri) && Url::parse(uri)) return FALSE;
  if (self->allow_navigation(uri)) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (self->callbacks_.new_window && uri) self->callbacks_.new_window(uri, WindowFeatures{});
  return nullptr;  // the engine opens no window of its own
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->callbacks_.page_load) return;
  const char* uri = webkit_web_view_get_uri(view);
  // The engine also reports redirects and commits, and these are passed over. A view without an
  // address gives an empty string, because a string_view must not be built from null.
  if (event == WEBKIT_LOAD_STARTED) self->callbacks_.page_load(PageLoadPayload::Event::started, uri ? uri : "");
  if (event == WEBKIT_LOAD_FINISHED) self->callbacks_.page_load(PageLoadPayload::Event::finished, uri ? uri : "");
}

}  // namespace
}  // namespace deskview::gtk

namespace deskview::detail {
// The in-memory backend for tests defines this function too, so linking one or the other chooses
// the platform.
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace deskview::detail
