// A logging facade: records carry a level, a target and a message. Nothing is
// written anywhere until a program attaches a sink and opens the level filter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace deskview::log {

enum class Level { error = 1, warn = 2, info = 3 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view module_path;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink (an empty function removes it).
void set_sink(Sink sink);
// The most verbose level that passes; nullopt (the default) lets nothing pass.
void set_max_level(std::optional<Level> level);

[[nodiscard]] bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::info, target, message); }

}  // namespace deskview::log
