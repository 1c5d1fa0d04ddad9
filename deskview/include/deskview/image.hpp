#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace deskview {

// RGBA pixels, rows from the top. Either borrows compiled-in bytes (which
// live for the whole process) or owns pixels read at run time.
class Image {
 public:
  static Image borrowed(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
  static Image owned(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

  [[nodiscard]] std::span<const std::uint8_t> rgba() const { return owned_.empty() ? borrowed_ : std::span<const std::uint8_t>(owned_); }
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] bool valid() const { return rgba().size() == std::size_t{width_} * height_ * 4 && width_ > 0 && height_ > 0; }

 private:
  std::span<const std::uint8_t> borrowed_;
  std::vector<std::uint8_t> owned_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace deskview
