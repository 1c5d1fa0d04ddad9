// One window on the real backend with the command bridge wired as the
// product wires it: the shell's command handler, the notification and
// process plugins, and an asset table of the test's own pages at the local
// origin. Everything it is asked is printed as one JSON line on stdout.
//
//   --url URL            the first page (required)
//   --label LABEL        the window's label (default "main")
//   --asset KEY=FILE     serves FILE's bytes under KEY ("/page.html") at the
//                        local origin; may be repeated
//   --grant KEY          grants KEY to local pages in the window "main"; may
//                        be repeated
//
// The first line is {"event":"ready","key":...}: the run's bridge key, so
// that a test can forge calls that carry it and see them judged by origin.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "core/app_state.hpp"
#include "deskview/app.hpp"
#include "notification/notification.hpp"
#include "process/process.hpp"

namespace {

void print(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "bridge_testhost: %s\n", why.c_str());
  std::exit(2);
}

class TestAssets final : public deskview::Assets {
 public:
  void add(std::string key, std::vector<std::uint8_t> bytes) { pages_[std::move(key)] = std::move(bytes); }
  void setup(deskview::AppHandle&) override {}
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = pages_.find(std::string(key));
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override {
    for (const auto& [key, bytes] : pages_) fn(key, bytes);
  }
  [[nodiscard]] std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::vector<std::uint8_t>> pages_;
};

struct Options {
  std::string url;
  std::string label = "main";
  std::unique_ptr<TestAssets> assets = std::make_unique<TestAssets>();
  std::vector<std::string> grants;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(option + " needs a value");
      return argv[++i];
    };
    if (option == "--url") {
      o.url = value();
    } else if (option == "--label") {
      o.label = value();
    } else if (option == "--asset") {
      const std::string asset = value();
      const auto eq = asset.find('=');
      if (eq == std::string::npos || asset[0] != '/') usage("--asset wants /KEY=FILE");
      std::ifstream in(asset.substr(eq + 1), std::ios::binary);
      if (!in) usage("cannot read " + asset.substr(eq + 1));
      o.assets->add(asset.substr(0, eq), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    } else if (option == "--grant") {
      o.grants.push_back(value());
    } else {
      usage("unknown option " + option);
    }
  }
  if (o.url.empty()) usage("--url is required");
  return o;
}

deskview::CommandGrant local_main_grant() {
  deskview::CommandGrant g;
  g.origin = deskview::PageOrigin::Kind::local;
  g.windows.push_back(deskview::Pattern::compile("main").value());
  return g;
}

nlohmann::json window_state(const deskview::AppHandle& app) {
  nlohmann::json state = {{"zoom_level", zelmo::zoom_level}};
  if (auto w = app.get_webview_window(zelmo::main_window_label)) {
    auto visible = w->is_visible();
    auto fullscreen = w->is_fullscreen();
    state["visible"] = visible && *visible;
    state["fullscreen"] = fullscreen && *fullscreen;
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  auto start = deskview::Url::parse(options.url);
  if (!start) usage("the --url does not parse: " + start.error().text());

  deskview::Context context;
  context.config.identifier = "test.deskview.bridge";
  context.config.product_name = "bridge testhost";
  context.assets = std::move(options.assets);
  deskview::ResolvedAccess access;
  for (const auto& key : options.grants) access.allowed[key].push_back(local_main_grant());
  context.access = std::make_unique<deskview::AccessTable>(deskview::CatalogTable{}, std::move(access));

  namespace plugins = deskview::plugins;
  std::string notification_script(plugins::Notification::page_script_template());
  notification_script.replace(notification_script.find(plugins::Notification::platform_placeholder),
                              plugins::Notification::platform_placeholder.size(), "true");

  deskview::Builder builder;
  builder.plugin(std::make_unique<plugins::Notification>(std::move(notification_script)));
  builder.plugin(std::make_unique<plugins::Process>());
  builder.invoke_handler([](deskview::Invoke& call) {
    auto app = call.app_handle();
    const std::string command = call.command;
    const bool known = zelmo::dispatch_command(call);
    print({{"event", "dispatch"}, {"command", command}, {"known", known}, {"state", window_state(app)}});
    return known;
  });
  const std::string label = options.label;
  builder.setup([&label, &start](deskview::AppHandle& app) -> deskview::Result<void> {
    deskview::WindowBuilder window(app, label, start.value());
    window.title("Bridge Under Test").inner_size(800, 600).visible(true);
    window.on_navigation([](const deskview::Url&) { return true; });
    window.on_page_load([](deskview::Window&, const deskview::PageLoadPayload& p) {
      if (p.event == deskview::PageLoadPayload::Event::finished) print({{"event", "loaded"}, {"url", p.url}});
    });
    if (auto built = window.build(); !built) return built.error();
    print({{"event", "ready"}, {"key", app.state().bridge_key}});
    return {};
  });
  auto built = builder.build(std::move(context));
  if (!built) {
    std::fprintf(stderr, "bridge_testhost: %s\n", built.error().text().c_str());
    return 1;
  }
  return built.value().run([](deskview::AppHandle&, const deskview::RunEvent& event) {
    if (const auto* r = std::get_if<deskview::ExitRequested>(&event)) {
      print({{"event", "exit_requested"}, {"code", r->code() ? nlohmann::json(*r->code()) : nlohmann::json()}});
    }
  });
}
