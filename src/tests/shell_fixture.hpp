// An application of the shell on the in-memory backend, with the main window
// and the tray built as the setup hook builds them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "core/app_state.hpp"
#include "deskview/app.hpp"
#include "deskview/log.hpp"
#include "fake/fake_backend.hpp"
#include "notification/notification.hpp"
#include "opener/opener.hpp"

namespace zelmo::testing {

struct LogLine {
  deskview::log::Level level;
  std::string target;
  std::string message;
};

// Attaches a sink for the test's lifetime; the program itself has none.
class LogCapture {
 public:
  LogCapture() {
    deskview::log::set_sink([this](const deskview::log::Record& r) {
      lines.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
    deskview::log::set_max_level(deskview::log::Level::info);
  }
  ~LogCapture() {
    deskview::log::set_sink(nullptr);
    deskview::log::set_max_level(std::nullopt);
  }
  std::vector<LogLine> lines;
};

inline deskview::Image test_icon() {
  return deskview::Image::owned(std::vector<std::uint8_t>(32 * 32 * 4, 0x80), 32, 32);
}

struct Shell {
  std::unique_ptr<deskview::App> app;
  deskview::AppHandle handle{nullptr};

  static Shell make(bool with_window = true, bool with_icon = true) {
    zoom_level = 10;
    deskview::Builder builder;
    builder.plugin(std::make_unique<deskview::plugins::Notification>("/*notification*/"));
    builder.plugin(std::make_unique<deskview::plugins::Opener>());
    builder.invoke_handler(dispatch_command);
    deskview::Context ctx;
    ctx.config.identifier = "example.zelmo-apps.chat";
    if (with_icon) ctx.default_window_icon = test_icon();
    auto built = builder.build(std::move(ctx));
    EXPECT_TRUE(built.ok());
    Shell s;
    s.app = std::make_unique<deskview::App>(std::move(built.value()));
    s.handle = s.app->handle();
    if (with_window) {
      auto url = deskview::Url::parse("https://chat.zelmo-apps.example/").value();
      auto window = deskview::WindowBuilder(s.handle, "main", url).visible(true).build();
      EXPECT_TRUE(window.ok());
    }
    return s;
  }

  deskview::fake::FakeBackend& fake() const { return deskview::fake::current(); }
  deskview::fake::FakeWindow& window() const { return *fake().windows.at("main"); }
  void drain() const { fake().drain(); }

  struct Answer {
    bool known = false;
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
  };

  // Calls a command as the bridge delivers it from a local page.
  Answer call(const std::string& name, deskview::InvokeBody body = nlohmann::json::object()) const {
    auto answer = std::make_shared<Answer>();
    deskview::Invoke call;
    call.command = name;
    call.body = std::move(body);
    call.window_label = "main";
    call.webview_label = "main";
    call.origin = {deskview::PageOrigin::Kind::local, "deskview://localhost"};
    call.app = handle.shared_state();
    call.responder = deskview::Responder([answer](bool ok, nlohmann::json v) {
      answer->answered = true;
      answer->ok = ok;
      answer->value = std::move(v);
    });
    const bool known = dispatch_command(call);
    // Read before `call` goes: an unanswered responder answers as it is dropped.
    Answer result = *answer;
    result.known = known;
    return result;
  }
};

}  // namespace zelmo::testing
