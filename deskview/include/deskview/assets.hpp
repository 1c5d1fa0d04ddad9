// The embedded asset table and the rules by which the local origin serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deskview {

class AppHandle;

struct EmbeddedAsset {
  std::string_view key;                    // "/index.html"
  std::span<const std::uint8_t> brotli;    // one complete Brotli stream
};

class Assets {
 public:
  virtual ~Assets() = default;
  virtual void setup(AppHandle& app) = 0;
  // The decompressed bytes, or nothing for a missing key or a stream that
  // does not decompress.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual void for_each(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const = 0;
  [[nodiscard]] virtual std::vector<std::string_view> csp_hashes(std::string_view key) const = 0;
};

class EmbeddedAssets final : public Assets {
 public:
  EmbeddedAssets(std::span<const EmbeddedAsset> entries, std::vector<std::string_view> global_hashes,
                 std::map<std::string_view, std::vector<std::string_view>> page_hashes);

  void setup(AppHandle& app) override;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override;
  [[nodiscard]] std::vector<std::string_view> csp_hashes(std::string_view key) const override;

 private:
  std::map<std::string_view, std::span<const std::uint8_t>> entries_;
  std::vector<std::string_view> global_hashes_;
  std::map<std::string_view, std::vector<std::string_view>> page_hashes_;
};

// Decompresses one whole Brotli stream; nothing when it is not one.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

struct ServedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Serves a request path of the local origin: one trailing "/" removed,
// percent-escapes decoded, empty -> "index.html"; then the key, key + ".html",
// key + "/index.html" and "/index.html" are tried in that order.
[[nodiscard]] std::optional<ServedAsset> serve_asset(const Assets& assets, std::string_view request_path);

[[nodiscard]] std::string mime_type_for(std::string_view key);

}  // namespace deskview
