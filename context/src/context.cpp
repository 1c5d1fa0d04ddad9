/*
 * Builds the application context from the compiled-in tables on a short-lived thread with its own
 * stack size. create_context hands the pthread runner and the builder to create_context_with,
 * which runs the build, waits for it and returns the finished record. The builder reports a bad
 * version or access table as an error Result; create_context_with then prints the reason and ends
 * the process with code 101. An icon that does not load costs a warning and nothing more.
 */
#include "context/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "deskview/log.hpp"
#include "generated.hpp"

namespace zelmo::context {
namespace {

// std::_Exit runs no destructors or atexit handlers, so the message is flushed by hand before it.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Lives on the stack of the function that starts the thread, so that function must join before it
// returns.
struct ThreadStart {
  std::function<void()> body;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  start->body();
  return nullptr;
}

}  // namespace

std::optional<deskview::Image> default_window_icon(std::span<const deskview::IconImage> images, std::uint32_t size) {
  auto icon = deskview::load_window_icon(images, size);
  if (icon) return std::move(icon.value());
  // Not a failure of the build: the record goes on without an icon, and
  // building the tray is what ends start-up then.
  deskview::log::warn("deskview",
                      "failed to load the default window icon from the application icon resource: " + icon.error().text());
  return std::nullopt;
}

std::unique_ptr<deskview::Assets> embedded_assets() {
  return std::make_unique<deskview::EmbeddedAssets>(generated::assets(), std::vector<std::string_view>{},
                                                    std::map<std::string_view, std::vector<std::string_view>>{});
}

deskview::Result<deskview::Context> build_app_context(std::unique_ptr<deskview::Assets> assets) {
  deskview::Context ctx;
  ctx.config = generated::config();
  ctx.assets = std::move(assets);

  ctx.default_window_icon = default_window_icon(generated::window_icons(), deskview::system_icon_size());

  const auto texts = generated::package_texts();
  auto version = deskview::SemVer::parse(texts.version);
  if (!version) return version.error();
  ctx.package_info = deskview::PackageInfo{std::string(texts.name), std::move(version.value()), texts.authors,
                                           texts.description, texts.package_name};

  auto resolved = generated::resolved_access();
  if (!resolved) return resolved.error();
  ctx.access = std::make_unique<deskview::AccessTable>(generated::catalogs(), std::move(resolved.value()));
  ctx.pattern = deskview::PagePattern::plain;

  const auto tray = generated::tray_image();
  ctx.tray_image = deskview::Image::borrowed(tray.rgba, tray.width, tray.height);
  return ctx;
}

ThreadApi platform_threads() {
  return ThreadApi{[](const char* name, std::size_t stack_size, std::function<void()> body) -> deskview::Result<void> {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    ThreadStart start{std::move(body)};
    pthread_t thread{};
    // Skipped when the stack size was rejected, so rc keeps the first error. The pthread calls
    // return their error number instead of setting errno, hence strerror(rc) below.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return deskview::Error(std::string("Os { code: ") + std::to_string(rc) + ", message: \"" + std::strerror(rc) + "\" }");
    // Linux keeps 15 bytes of a thread's name; the rest is for people reading code.
    char short_name[16] = {};
    // The copy stops at 15 bytes and the array starts zeroed, so the name always ends in a null.
    // pthread_setname_np refuses a longer name outright rather than shortening it.
    std::strncpy(short_name, name, sizeof short_name - 1);
    pthread_setname_np(thread, short_name);
    // The join keeps start alive for the thread and makes everything the body wrote visible to the
    // caller.
    pthread_join(thread, nullptr);
    return {};
  }};
}

deskview::Context create_context_with(
    const ThreadApi& threads, std::unique_ptr<deskview::Assets> assets,
    const std::function<deskview::Result<deskview::Context>(std::unique_ptr<deskview::Assets>)>& build) {
  // Stays empty until the body has run, which tells a body that never ran from a build that
  // returned an error. The body captures locals by reference, so threads.run must finish it before
  // returning.
  std::optional<deskview::Result<deskview::Context>> outcome;
  auto started = threads.run(context_thread_name, context_thread_stack,
                             [&] { outcome.emplace(build(std::move(assets))); });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().text());
  if (!outcome || !outcome->ok()) {
    if (outcome) std::fprintf(stderr, "%s\n", outcome->error().text().c_str());
    fatal("the generated application context failed while it was being created");
  }
  return std::move(*outcome).value();
}

deskview::Result<deskview::Context> context_thread_body(std::unique_ptr<deskview::Assets> assets) {
  return build_app_context(std::move(assets));
}

deskview::Context create_context(std::unique_ptr<deskview::Assets> assets) {
  return create_context_with(platform_threads(), std::move(assets), context_thread_body);
}

}  // namespace zelmo::context
