#include "deskview/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace deskview {

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> entries, std::vector<std::string_view> global_hashes,
                               std::map<std::string_view, std::vector<std::string_view>> page_hashes)
    : global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
  for (const auto& e : entries) entries_.emplace(e.key, e.brotli);
}

void EmbeddedAssets::setup(AppHandle& /*app*/) {}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

void EmbeddedAssets::for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const {
  for (const auto& [key, stored] : entries_) fn(key, stored);
}

std::vector<std::string_view> EmbeddedAssets::csp_hashes(std::string_view key) const {
  std::vector<std::string_view> out = global_hashes_;
  if (auto it = page_hashes_.find(key); it != page_hashes_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  struct StateDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, StateDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  constexpr std::size_t chunk = 4096;
  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::array<std::uint8_t, chunk> in_buf{};
  std::array<std::uint8_t, chunk> out_buf{};
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  for (;;) {
    if (avail_in == 0 && offset < stored.size()) {
      avail_in = std::min(chunk, stored.size() - offset);
      std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(offset), avail_in, in_buf.begin());
      offset += avail_in;
      next_in = in_buf.data();
    }
    std::size_t avail_out = chunk;
    std::uint8_t* next_out = out_buf.data();
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf.begin(), out_buf.begin() + static_cast<std::ptrdiff_t>(chunk - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean it was not one whole stream.
        if (avail_in != 0 || offset != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= stored.size() && avail_in == 0) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; an incomplete escape is kept as it stands.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::string mime_type_for(std::string_view key) {
  struct Kind { std::string_view ext, mime; };
  static constexpr Kind kinds[] = {
      {".html", "text/html"}, {".htm", "text/html"},     {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".woff2", "font/woff2"}, {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto& k : kinds) {
    if (key.size() >= k.ext.size() && key.substr(key.size() - k.ext.size()) == k.ext) return std::string(k.mime);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path) {
  std::string_view path = request_path;
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(decoded.begin());
  if (decoded.empty()) decoded = "index.html";
  for (char& c : decoded) {
    if (c == '\\') c = '/';
  }
  std::string key = "/" + decoded;
  // Keys are only ever looked up in the compiled-in table, so a ".." can
  // name nothing outside it; no file is read.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) {
      return ServedAsset{candidate, std::move(*bytes), mime_type_for(candidate)};
    }
  }
  return std::nullopt;
}

}  // namespace deskview
