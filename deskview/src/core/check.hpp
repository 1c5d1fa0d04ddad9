// The check of a page's call, kept free of any engine so that it can be
// tested, fuzzed and measured on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "deskview/access.hpp"
#include "deskview/ipc.hpp"

namespace deskview::detail {

inline constexpr std::string_view channel_data_command = "deskview_fetch_channel_data";

struct CheckOutcome {
  enum class Route { command_handler, plugin, channel_data, refused };
  Route route = Route::refused;
  std::string error;        // for refused: the text the call fails with
  std::string plugin;       // for plugin: its name
  std::string command;      // the command's own name
  std::vector<const CommandGrant*> grants;
};

CheckOutcome check_call(const AccessTable& table, std::string_view key, std::string_view window,
                        std::string_view webview, const PageOrigin& origin);

struct BridgeMessage {
  std::string key;
  std::string command;
  InvokeBody body;
};

// Parses the bridge script's message; nothing when it is not one.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace deskview::detail
