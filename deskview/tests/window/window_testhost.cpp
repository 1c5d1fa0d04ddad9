// One window on the real backend, built from the command line, with every
// navigation question, new-window request and page-load event printed as one
// JSON line on stdout.
//
//   --url URL            the first page (required)
//   --title TEXT
//   --size WxH           inner size
//   --min WxH            smallest inner size
//   --center
//   --hidden             built hidden and shown when a page load finishes,
//                        as the product's main window is
//   --script SOURCE      an initialization script for the top frame only
//   --allow-host HOST    navigations are allowed to this host only; may be
//                        repeated; without it every navigation is allowed
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "deskview/app.hpp"

namespace {

struct Options {
  std::string url;
  std::string title;
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> min;
  bool center = false;
  bool hidden = false;
  std::vector<std::string> scripts;
  std::vector<std::string> allowed_hosts;
};

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

std::optional<std::pair<int, int>> parse_size(const std::string& text) {
  int w = 0;
  int h = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) return std::nullopt;
  return std::pair{w, h};
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "window_testhost: %s\n", why.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(option + " needs a value");
      return argv[++i];
    };
    if (option == "--url") o.url = value();
    else if (option == "--title") o.title = value();
    else if (option == "--size") { if (!(o.size = parse_size(value()))) usage("bad --size"); }
    else if (option == "--min") { if (!(o.min = parse_size(value()))) usage("bad --min"); }
    else if (option == "--center") o.center = true;
    else if (option == "--hidden") o.hidden = true;
    else if (option == "--script") o.scripts.push_back(value());
    else if (option == "--allow-host") o.allowed_hosts.push_back(value());
    else usage("unknown option " + option);
  }
  if (o.url.empty()) usage("--url is required");
  return o;
}

bool allowed(const Options& o, const deskview::Url& url) {
  if (o.allowed_hosts.empty()) return true;
  for (const auto& host : o.allowed_hosts) {
    if (url.host() && *url.host() == host) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  auto start = deskview::Url::parse(options.url);
  if (!start) usage("the --url does not parse: " + start.error().text());

  deskview::Context context;
  context.config.identifier = "test.deskview.window";
  context.config.product_name = "window testhost";

  auto built = deskview::Builder()
                   .setup([&options, &start](deskview::AppHandle& app) -> deskview::Result<void> {
                     deskview::WindowBuilder builder(app, "main", start.value());
                     builder.title(options.title).resizable(true).visible(!options.hidden);
                     if (options.size) builder.inner_size(options.size->first, options.size->second);
                     if (options.min) builder.min_inner_size(options.min->first, options.min->second);
                     if (options.center) builder.center();
                     for (const auto& source : options.scripts) builder.initialization_script(source, true);
                     builder.on_navigation([&options](const deskview::Url& url) {
                       const bool yes = allowed(options, url);
                       print({{"event", "navigation"}, {"url", url.str()}, {"allowed", yes}});
                       return yes;
                     });
                     builder.on_new_window([](const deskview::Url& url, const deskview::WindowFeatures&) {
                       print({{"event", "new_window"}, {"url", url.str()}});
                       return deskview::NewWindowResponse::deny;
                     });
                     const bool hidden = options.hidden;
                     builder.on_page_load([hidden](deskview::Window& window, const deskview::PageLoadPayload& p) {
                       const bool finished = p.event == deskview::PageLoadPayload::Event::finished;
                       // Visibility as it was when the event came, before
                       // this handler shows the window.
                       const auto visible = window.is_visible();
                       print({{"event", "page_load"},
                              {"kind", finished ? "finished" : "started"},
                              {"url", p.url},
                              {"visible", visible && *visible}});
                       if (hidden && finished) (void)window.show();
                     });
                     if (auto window = builder.build(); !window) return window.error();
                     print({{"event", "ready"}});
                     return {};
                   })
                   .build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "window_testhost: %s\n", built.error().text().c_str());
    return 1;
  }
  return built.value().run([](deskview::AppHandle&, const deskview::RunEvent&) {});
}
