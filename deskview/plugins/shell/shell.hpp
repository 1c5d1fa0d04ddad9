// Opens web, mail and telephone addresses from pages, and hands links that
// would open a new window to the desktop. Running programs is not offered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "deskview/plugin.hpp"

namespace deskview::plugins {

class Shell : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "shell"; }
  [[nodiscard]] std::vector<std::string> page_scripts() const override;
  // "open" {path, with}: http(s), mailto and tel URLs only, with the default
  // handler. "execute", "kill", "spawn" and "stdin_write" are refused.
  bool handle(Invoke& call) override;
};

}  // namespace deskview::plugins
