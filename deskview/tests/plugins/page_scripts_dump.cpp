// Writes the plugins' page scripts as one JSON object, for the test that runs
// them in a JavaScript engine against a small stand-in document.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "notification/notification.hpp"
#include "opener/opener.hpp"
#include "shell/shell.hpp"

int main() {
  using namespace deskview::plugins;
  nlohmann::json out;
  out["opener"] = Opener().page_scripts();
  out["shell"] = Shell().page_scripts();
  out["notification_template"] = Notification::page_script_template();
  out["placeholder"] = Notification::platform_placeholder;
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
