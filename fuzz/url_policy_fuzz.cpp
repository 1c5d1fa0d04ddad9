// Any text the engine could report as an address: parsing never fails
// badly, and the policy gives every parsed URL exactly one outcome.
#include <cstdint>
#include <string_view>

#include "deskview/app.hpp"
#include "fake/fake_backend.hpp"
#include "navigation.hpp"
#include "opener/opener.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static deskview::App app = [] {
    deskview::Builder b;
    b.plugin(std::make_unique<deskview::plugins::Opener>());
    return std::move(b.build(deskview::Context{}).value());
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = deskview::Url::parse(text);
  if (!url) return 0;
  // Re-parsing the serialised form must agree on what the policy looks at.
  auto again = deskview::Url::parse(url->str());
  if (!again || again->scheme() != url->scheme() || again->host() != url->host()) __builtin_trap();
  auto& fake = deskview::fake::current();
  fake.opened_uris.clear();
  const bool stays = zelmo::on_navigation_request(app.handle(), *url);
  // Nothing is ever both shown and handed over, and only https leaves.
  if (stays && !fake.opened_uris.empty()) __builtin_trap();
  if (!fake.opened_uris.empty() && url->scheme() != "https") __builtin_trap();
  return 0;
}
