// Messages a page could post to the bridge, from any origin: the parser
// accepts only whole messages and the check admits nothing to a remote page.
#include <cstdint>
#include <string_view>

#include "context/context.hpp"
#include "core/app_state.hpp"
#include "core/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const deskview::Context ctx = std::move(zelmo::context::build_app_context(zelmo::context::embedded_assets()).value());
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the origin the engine reported, the rest the message.
  auto nl = text.find('\n');
  std::string_view origin_text = nl == std::string_view::npos ? std::string_view{} : text.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? text : text.substr(nl + 1);
  auto origin = deskview::detail::judge_origin(origin_text);
  if (origin.kind == deskview::PageOrigin::Kind::local && origin_text.find("localhost") == std::string_view::npos) __builtin_trap();
  auto message = deskview::detail::parse_bridge_message(body);
  if (!message) return 0;
  auto out = deskview::detail::check_call(*ctx.access, message->command, "main", "main", origin);
  if (origin.kind == deskview::PageOrigin::Kind::remote && out.route != deskview::detail::CheckOutcome::Route::refused &&
      out.route != deskview::detail::CheckOutcome::Route::channel_data) {
    __builtin_trap();
  }
  return 0;
}
