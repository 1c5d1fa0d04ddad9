#pragma once

#include <string_view>

namespace zelmo {

// src/page_integration.js, embedded at build time.
extern const std::string_view page_integration_script;

}  // namespace zelmo
