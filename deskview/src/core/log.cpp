/*
 * Passes log records to one process-wide sink, filtered by a maximum level. Nothing is written
 * until both a sink and a level are set.
 */
#include "deskview/log.hpp"

#include <mutex>

namespace deskview::log {
namespace {

struct Facade {
  std::mutex lock;
  Sink sink;
  std::optional<Level> max_level;
};

Facade& facade() {
  // Built on first use, so logging works during static initialization too.
  static Facade f;
  return f;
}

}  // namespace

void set_sink(Sink sink) {
  auto& f = facade();
  std::lock_guard guard(f.lock);
  f.sink = std::move(sink);
}

void set_max_level(std::optional<Level> level) {
  auto& f = facade();
  std::lock_guard guard(f.lock);
  f.max_level = level;
}

bool enabled(Level level, std::string_view /*target*/) {
  auto& f = facade();
  std::lock_guard guard(f.lock);
  // Levels with a higher number than the maximum are filtered out; an unset maximum turns
  // everything off.
  return f.sink && f.max_level && static_cast<int>(level) <= static_cast<int>(*f.max_level);
}

void write(Level level, std::string_view target, std::string_view message) {
  auto& f = facade();
  Sink sink;
  {
    std::lock_guard guard(f.lock);
    if (!f.sink || !f.max_level || static_cast<int>(level) > static_cast<int>(*f.max_level)) return;
    // Copied so that a concurrent set_sink cannot destroy it mid-call.
    sink = f.sink;
  }
  // Called outside the lock so that a sink may log or change the facade.
  sink(Record{level, target, target, message});
}

}  // namespace deskview::log
