// The program's own compiled-in context on the real backend, in one window
// that opens a page of the caller's choice: the splash page at the local
// origin, or a remote page that tries to reach it. The program never loads
// the local origin, so this is the only way to see its pages in the engine.
// Every look-up in the asset table, navigation question and page-load event
// is printed as one JSON line on stdout.
//
//   --url URL   the first page (default: the local origin)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "context/context.hpp"
#include "deskview/app.hpp"

namespace {

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// Tells the test whether the engine ever asked for an asset, and for which.
class WatchedAssets final : public deskview::Assets {
 public:
  explicit WatchedAssets(std::unique_ptr<deskview::Assets> inner) : inner_(std::move(inner)) {}
  void setup(deskview::AppHandle& app) override { inner_->setup(app); }
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto bytes = inner_->get(key);
    print({{"event", "asset"}, {"key", key}, {"found", bytes.has_value()}});
    return bytes;
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override {
    inner_->for_each(fn);
  }
  [[nodiscard]] std::vector<std::string_view> csp_hashes(std::string_view key) const override {
    return inner_->csp_hashes(key);
  }

 private:
  std::unique_ptr<deskview::Assets> inner_;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "splash_host: %s\n", why.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string url_text = "deskview://localhost/";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--url" && i + 1 < argc) {
      url_text = argv[++i];
    } else {
      usage("unknown option " + option);
    }
  }
  auto start = deskview::Url::parse(url_text);
  if (!start) usage("the --url does not parse: " + start.error().text());

  auto built_context =
      zelmo::context::build_app_context(std::make_unique<WatchedAssets>(zelmo::context::embedded_assets()));
  if (!built_context) usage("the context does not build: " + built_context.error().text());
  deskview::Context context = std::move(built_context).value();
  // The framework's own tray entry has nothing to do with pages, and this
  // host must not need a tray host to start.
  context.config.tray.reset();

  auto built = deskview::Builder()
                   .setup([&start](deskview::AppHandle& app) -> deskview::Result<void> {
                     deskview::WindowBuilder builder(app, "main", start.value());
                     builder.title("splash host").inner_size(1280, 800).center().visible(true);
                     builder.on_navigation([](const deskview::Url& url) {
                       print({{"event", "navigation"}, {"url", url.str()}});
                       return true;
                     });
                     builder.on_new_window([](const deskview::Url& url, const deskview::WindowFeatures&) {
                       print({{"event", "new_window"}, {"url", url.str()}});
                       return deskview::NewWindowResponse::deny;
                     });
                     builder.on_page_load([](deskview::Window&, const deskview::PageLoadPayload& p) {
                       const bool finished = p.event == deskview::PageLoadPayload::Event::finished;
                       print({{"event", "page_load"}, {"kind", finished ? "finished" : "started"}, {"url", p.url}});
                     });
                     if (auto window = builder.build(); !window) return window.error();
                     print({{"event", "ready"}});
                     return {};
                   })
                   .build(std::move(context));
  if (!built) usage("the application does not build: " + built.error().text());
  return built.value().run([](deskview::AppHandle&, const deskview::RunEvent&) {});
}
