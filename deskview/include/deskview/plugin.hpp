#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deskview/ipc.hpp"
#include "deskview/result.hpp"

namespace deskview {

class AppHandle;

// A plugin adds commands under "plugin:<name>|<command>" and may add page
// scripts to every document of every webview.
class Plugin {
 public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
  // Runs while the application is built, in registration order.
  virtual Result<void> initialize(AppHandle& app) { (void)app; return {}; }
  // False when the plugin does not know the command; the framework then
  // answers with the not-found text. Otherwise the call has been (or will be)
  // answered through its responder.
  virtual bool handle(Invoke& call) { (void)call; return false; }
};

}  // namespace deskview
