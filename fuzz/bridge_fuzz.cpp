// Messages a page could post to the bridge, from any origin: the parser
// accepts only whole messages and the check admits nothing to a remote page.
#include <cctype>
#include <cstdint>
#include <string>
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
  // Only the framework's own scheme can be local. The text is read the way
  // a browser reads an address (case and stray tabs and line breaks do not
  // count), so the check holds for any spelling that reaches the judge.
  std::string plain;
  for (char c : origin_text) {
    if (c != '\t' && c != '\n' && c != '\r') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::size_t start = 0;
  while (start < plain.size() && static_cast<unsigned char>(plain[start]) <= 0x20) ++start;
  const bool local_scheme = plain.compare(start, 9, "deskview:") == 0;
  if (origin.kind == deskview::PageOrigin::Kind::local && !local_scheme) __builtin_trap();
  auto message = deskview::detail::parse_bridge_message(body);
  if (!message) return 0;
  auto out = deskview::detail::check_call(*ctx.access, message->command, "main", "main", origin);
  if (origin.kind == deskview::PageOrigin::Kind::remote && out.route != deskview::detail::CheckOutcome::Route::refused &&
      out.route != deskview::detail::CheckOutcome::Route::channel_data) {
    __builtin_trap();
  }
  return 0;
}
