// Request paths of the local origin and stored streams: look-up answers the
// one page or nothing, and never reads past what it was given.
#include <cstdint>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "deskview/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto assets = zelmo::context::embedded_assets();
  static const auto page = assets->get("/index.html");
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto served = deskview::serve_asset(*assets, path);
  if (!served || served->bytes != *page) __builtin_trap();
  // The same bytes as a stored stream: decompress or refuse, never crash.
  auto out = deskview::brotli_decompress({data, size});
  if (out && out->size() > (std::size_t{1} << 30)) __builtin_trap();
  return 0;
}
