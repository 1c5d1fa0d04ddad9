// Opens addresses with the desktop's default handler, for programs and for
// pages (within the URL scope), and hands links that would open a new window
// to the desktop as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/plugin.hpp"
#include "deskview/result.hpp"

namespace deskview::plugins {

class Opener : public Plugin {
 public:
  // Opens `url` with the default handler for its scheme, as one argument and
  // never through a shell. Naming a program in `with` is not supported in
  // this framework and fails.
  static Result<void> open_url(const AppHandle& app, const std::string& url, std::optional<std::string> with = {});

  [[nodiscard]] std::string_view name() const override { return "opener"; }
  [[nodiscard]] std::vector<std::string> page_scripts() const override;
  // "open_url" {url, with}: admitted by the URL scope of the grants and the
  // plugin's global scope. "open_path" and "reveal_item_in_dir" are refused.
  bool handle(Invoke& call) override;
};

}  // namespace deskview::plugins
