// Names that the framework turns into paths.
#pragma once

#include <string_view>

namespace deskview::detail {

// Whether `name` stands for exactly one entry inside a folder: not empty, no
// separator, and neither the folder itself nor its parent.
inline bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace deskview::detail
