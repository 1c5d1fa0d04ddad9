#include "deskview/app.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app_state.hpp"

namespace deskview {
namespace {

std::string random_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) continue;  // EINTR; getrandom blocks only until the pool is ready
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

// Starts this executable again with the arguments it was given.
[[noreturn]] void exec_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "deskview: restart failed\n");
  _exit(1);
}

}  // namespace

namespace detail {

void AppState::emit(const RunEvent& event) {
  if (on_run_event) {
    AppHandle h = handle();
    on_run_event(h, event);
  }
}

void AppState::request_exit(std::optional<std::int32_t> code) {
  // Always a later turn: the caller (a menu handler, a command) finishes first.
  backend->post([weak = weak_from_this(), code] {
    auto self = weak.lock();
    if (!self || self->exit_code) return;
    ExitRequested request(code);
    self->emit(request);
    const bool restart = code == restart_exit_code;
    if (request.prevented() && !restart) return;
    const std::int32_t final_code = code.value_or(0);
    self->exit_code = final_code;
    self->emit(Exit{final_code});
    self->remove_trays();
    for (auto& [label, window] : self->windows) {
      if (window->native) (void)window->native->hide();
    }
    self->backend->quit();
  });
}

void AppState::dispatch_menu_event(const std::string& id) {
  emit(MenuEvent{id});
  AppHandle h = handle();
  // A handler may register another; iterate over a copy.
  auto handlers = menu_handlers;
  for (auto& handler : handlers) handler(h, MenuEvent{id});
}

void AppState::remove_trays() {
  for (auto& tray : trays) {
    if (tray->native) tray->native->remove();
  }
  trays.clear();
}

std::vector<InitScript> AppState::framework_scripts() const {
  std::vector<InitScript> scripts;
  scripts.push_back({bridge_script(bridge_key), false});
  for (const auto& plugin : plugins) {
    for (auto& source : plugin->page_scripts()) scripts.push_back({std::move(source), false});
  }
  return scripts;
}

}  // namespace detail

// ---- AppHandle ---------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  auto it = state_->windows.find(label);
  if (it == state_->windows.end()) return std::nullopt;
  return Window(it->second);
}

void AppHandle::exit(std::int32_t code) const { state_->request_exit(code); }
void AppHandle::restart() const { state_->request_exit(restart_exit_code); }

std::optional<Image> AppHandle::default_window_icon() const { return state_->context.default_window_icon; }
const Context& AppHandle::context() const { return state_->context; }

void AppHandle::on_menu_event(MenuEventHandler handler) const { state_->menu_handlers.push_back(std::move(handler)); }

Plugin* AppHandle::plugin(std::string_view name) const {
  for (const auto& p : state_->plugins) {
    if (p->name() == name) return p.get();
  }
  return nullptr;
}

void AppHandle::run_on_main_thread(std::function<void()> fn) const {
  if (state_->backend->on_main_thread()) {
    fn();
  } else {
    state_->backend->post(std::move(fn));
  }
}

void AppHandle::end_process_now(std::int32_t code) const {
  state_->remove_trays();
  state_->ended_with = code;
  state_->backend->exit_process(code);
}

// ---- App ---------------------------------------------------------------------

App::App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return AppHandle(state_); }

std::int32_t App::run(RunEventHandler on_run_event) {
  auto state = state_;
  state->on_run_event = std::move(on_run_event);
  state->running = true;
  state->backend->run([weak = std::weak_ptr(state)] {
    auto self = weak.lock();
    if (!self) return;
    if (self->setup) {
      AppHandle h = self->handle();
      if (auto r = self->setup(h); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().text().c_str());
        std::fflush(stderr);
        self->ended_with = 101;
        self->backend->exit_process(101);
        return;
      }
    }
    self->emit(Ready{});
  });
  const std::int32_t code = state->ended_with.value_or(state->exit_code.value_or(0));
  state->running = false;
  state->remove_trays();
  // Dropping the windows also drops the handlers, which hold app handles.
  state->windows.clear();
  state->menu_handlers.clear();
  state->on_run_event = nullptr;
  if (code == restart_exit_code && !state->ended_with) exec_self();
  // The engine's threads are still running; leaving through the backend
  // keeps static destructors from racing them.
  state->backend->exit_process(code);
  return code;
}

// ---- Builder -----------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<App> Builder::build(Context context) {
  auto state = std::make_shared<detail::AppState>();
  state->backend = detail::make_default_backend();
  if (!state->backend) return Error("no platform backend is available");
  state->context = std::move(context);
  state->setup = std::move(setup_);
  state->command_handler = std::move(handler_);
  state->bridge_key = random_key();

  std::weak_ptr<detail::AppState> weak = state;
  state->backend->set_asset_server(
      [weak](std::string_view path, std::function<void(int, std::string, std::vector<std::uint8_t>)> reply) {
        auto self = weak.lock();
        if (!self || !self->context.assets) return reply(404, "text/plain", {});
        auto served = serve_asset(*self->context.assets, path);
        if (!served) return reply(404, "text/plain", {});
        reply(200, served->mime_type, std::move(served->bytes));
      });
  state->backend->set_bridge_server([weak](detail::BridgeRequest request) {
    if (auto self = weak.lock()) {
      self->handle_bridge(std::move(request));
    } else {
      request.finish(503, "");
    }
  });

  // The framework's own entry from the configuration's tray section.
  if (const auto& tray = state->context.config.tray) {
    TrayIconBuilder::Options options;
    options.id = tray->id.value_or("main");
    options.icon = state->context.tray_image;
    options.title = tray->title;
    options.tooltip = tray->tooltip;
    options.menu_on_left_click = tray->menu_on_left_click;
    options.menu_on_right_click = tray->menu_on_right_click;
    auto native = state->backend->create_tray(options, {});
    if (!native) return Error("cannot create the tray entry `" + options.id + "`: " + native.error().text());
    auto entry = std::make_shared<detail::TrayState>();
    entry->app = state;
    entry->id = options.id;
    entry->native = std::move(native.value());
    state->trays.push_back(std::move(entry));
  }

  state->plugins = std::move(plugins_);
  AppHandle handle(state);
  for (auto& plugin : state->plugins) {
    if (auto r = plugin->initialize(handle); !r) {
      return Error("plugin `" + std::string(plugin->name()) + "` failed to initialize: " + r.error().text());
    }
    if (state->ended_with) return Error("the process ended while plugin `" + std::string(plugin->name()) + "` was set up");
  }
  return App(std::move(state));
}

}  // namespace deskview
