// Nanoseconds per operation on the paths that run for every page call,
// navigation and served asset, and for the one context build at start-up.
#include <benchmark/benchmark.h>

#include "commands.hpp"
#include "context/context.hpp"
#include "core/app_state.hpp"
#include "core/check.hpp"
#include "deskview/assets.hpp"
#include "fake/fake_backend.hpp"
#include "navigation.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"

namespace {

// The context is built once, on the first call, and kept for the whole run. The callers fetch it
// before their timing loop, so the build stays out of their figures.
const deskview::Context& shared_context() {
  static const deskview::Context ctx = [] {
    auto built = zelmo::context::build_app_context(zelmo::context::embedded_assets());
    return std::move(built.value());
  }();
  return ctx;
}

// The build and teardown of the context both fall inside the loop, because `ctx` dies at the end
// of each round. Set beside the next benchmark, the difference is what running the build through
// `create_context` adds.
void BM_ContextBuildOnItsThread(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = zelmo::context::create_context(zelmo::context::embedded_assets());
    benchmark::DoNotOptimize(ctx.access.get());
  }
}
BENCHMARK(BM_ContextBuildOnItsThread)->Unit(benchmark::kMicrosecond);

// Calls the builder directly and gets a result that has to be unwrapped, where `create_context`
// hands back the context itself.
void BM_ContextBuildWithoutThread(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = zelmo::context::build_app_context(zelmo::context::embedded_assets());
    benchmark::DoNotOptimize(ctx.value().access.get());
  }
}
BENCHMARK(BM_ContextBuildWithoutThread)->Unit(benchmark::kMicrosecond);

// The table is looked up before the loop, so one round is a single `check_call`. The same label is
// passed for both label arguments.
void access_check(benchmark::State& state, const char* key, const char* window, deskview::PageOrigin origin) {
  const auto& table = *shared_context().access;
  for (auto _ : state) {
    auto out = deskview::detail::check_call(table, key, window, window, origin);
    benchmark::DoNotOptimize(out.route);
  }
}
const deskview::PageOrigin local{deskview::PageOrigin::Kind::local, "deskview://localhost"};
const deskview::PageOrigin remote{deskview::PageOrigin::Kind::remote, "https://chat.zelmo-apps.example"};
// Each capture times one outcome by itself. The keys starting with `plugin:` go through the grant
// table's naming; the `_cmd` keys are the program's own commands and carry no such prefix.
BENCHMARK_CAPTURE(access_check, allowed_plugin_command, "plugin:window|close", "main", local);
BENCHMARK_CAPTURE(access_check, refused_remote_page, "plugin:window|close", "main", remote);
BENCHMARK_CAPTURE(access_check, refused_own_command_remote, "toggle_fullscreen_cmd", "main", remote);
BENCHMARK_CAPTURE(access_check, not_in_table, "plugin:window|maximize", "main", local);
BENCHMARK_CAPTURE(access_check, own_command_local, "zoom_in_cmd", "main", local);

void BM_UrlParse(benchmark::State& state) {
  for (auto _ : state) {
    auto url = deskview::Url::parse("https://chat.zelmo-apps.example/chat.html?id=42#bottom");
    benchmark::DoNotOptimize(url.ok());
  }
}
BENCHMARK(BM_UrlParse);

void BM_IsAllowedInWindow(benchmark::State& state) {
  const char* texts[] = {"https://chat.zelmo-apps.example/chat.html", "https://accounts.id.example/signin",
                         "https://evil.example/", "http://chat.zelmo-apps.example/", "mailto:a@b.example",
                         "https://m.zz/abc"};
  std::vector<deskview::Url> urls;
  // Parsing happens ahead of the loop, so only the decision is timed.
  for (const char* t : texts) urls.push_back(deskview::Url::parse(t).value());
  std::size_t i = 0;
  for (auto _ : state) {
    // Walks the six URLs in turn: round 5 takes the last, round 6 starts again at index 0. The
    // figure is therefore a mean over differing verdicts, not the cost of one.
    benchmark::DoNotOptimize(zelmo::is_allowed_in_window(urls[i++ % urls.size()]));
  }
}
BENCHMARK(BM_IsAllowedInWindow);

// open_external on refused URLs (the log facade is off, as in the program).
void BM_OpenExternalRefused(benchmark::State& state) {
  deskview::Builder builder;
  builder.plugin(std::make_unique<deskview::plugins::Opener>());
  auto app = builder.build(deskview::Context{}).value();
  auto handle = app.handle();
  auto evil = deskview::Url::parse("https://evil.example/path").value();
  auto insecure = deskview::Url::parse("http://m.zz/abc").value();
  bool flip = false;
  for (auto _ : state) {
    // `flip` starts false and is toggled before the test, so the first round takes `evil`, the
    // second `insecure`, and so on by turns.
    zelmo::open_external(handle, (flip = !flip) ? evil : insecure);
  }
}
BENCHMARK(BM_OpenExternalRefused);

void BM_AssetLookupSplash(benchmark::State& state) {
  const auto& assets = *shared_context().assets;
  for (auto _ : state) {
    auto page = assets.get("/index.html");
    benchmark::DoNotOptimize(page->data());
  }
}
BENCHMARK(BM_AssetLookupSplash);

// The handler is called directly, not through the app. The call record and its responder are
// rebuilt each round, so their set-up and the JSON reply are part of the figure.
void BM_DispatchCommand(benchmark::State& state) {
  deskview::Builder builder;
  builder.invoke_handler(zelmo::dispatch_command);
  auto app = builder.build(deskview::Context{}).value();
  auto shared = app.handle().shared_state();
  for (auto _ : state) {
    deskview::Invoke call;
    call.command = "get_zoom_level";
    call.app = shared;
    call.responder = deskview::Responder([](bool, nlohmann::json v) { benchmark::DoNotOptimize(v); });
    benchmark::DoNotOptimize(zelmo::dispatch_command(call));
  }
}
BENCHMARK(BM_DispatchCommand);

}  // namespace

BENCHMARK_MAIN();
