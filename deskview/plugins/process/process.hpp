// Lets pages end or restart the application.
#pragma once

#include <string_view>

#include "deskview/plugin.hpp"

namespace deskview::plugins {

class Process : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "process"; }
  // "exit" {code} queues an exit request; "restart" one marked as a restart.
  bool handle(Invoke& call) override;
};

}  // namespace deskview::plugins
