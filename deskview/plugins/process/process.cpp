/*
 * Serves the page commands that end or restart the application. Both answer the page before they
 * call the AppHandle, and `exit` checks its code before either step, so a bad code is rejected and
 * nothing is ended.
 */
#include "process/process.hpp"

#include <cstdint>
#include <limits>

#include "deskview/app.hpp"

namespace deskview::plugins {

bool Process::handle(Invoke& call) {
  if (call.command == "restart") {
    // The page may never see the answer: the loop ends on a later turn.
    call.responder.resolve(nullptr);
    call.app_handle().restart();
    return true;
  }
  if (call.command != "exit") return false;

  // Stays 0 when the code is absent or null, or the body is not a JSON object.
  std::int64_t code = 0;
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (args && args->is_object()) {
    if (auto it = args->find("code"); it != args->end() && !it->is_null()) {
      // The unsigned case is tested apart, so that a huge value cannot turn negative in a signed
      // read. 2147483647 fits, 2147483648 does not, and 1.0 is refused because it is no integer.
      const bool fits = it->is_number_unsigned()
                            ? it->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}
                            : it->is_number_integer() &&
                                  it->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                  it->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
      if (!fits) {
        call.responder.reject("invalid args `code` for command `exit`: expected a 32-bit integer, found " +
                              it->dump());
        return true;
      }
      code = it->get<std::int64_t>();
    }
  }
  call.responder.resolve(nullptr);
  call.app_handle().exit(static_cast<std::int32_t>(code));
  return true;
}

}  // namespace deskview::plugins
