/*
 * Builds images that either view the caller's pixels or own them.
 */
#include "deskview/image.hpp"

namespace deskview {

// Only the span is kept, so the pixels must outlive the image.
Image Image::borrowed(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  Image image;
  image.borrowed_ = rgba;
  image.width_ = width;
  image.height_ = height;
  return image;
}

Image Image::owned(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  Image image;
  image.owned_ = std::move(rgba);
  image.width_ = width;
  image.height_ = height;
  return image;
}

}  // namespace deskview
