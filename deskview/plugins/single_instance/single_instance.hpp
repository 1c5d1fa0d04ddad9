// One running copy per user session. The first copy holds a guard and
// listens; a later copy hands its arguments and working directory over and
// leaves with exit code 0.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deskview/app.hpp"
#include "deskview/plugin.hpp"

namespace deskview::plugins {

namespace single_instance {

// The hand-over as it travels: the working directory, then each argument,
// each ended by a NUL byte.
std::string encode(const std::string& cwd, const std::vector<std::string>& args);
struct Message {
  std::string cwd;
  std::vector<std::string> args;
};
// Empty when the bytes are not a whole message.
std::optional<Message> decode(std::string_view bytes);

// The user-private folder that holds the guard and the channel of `key`
// below `runtime_dir`; created 0700 when missing. Refused when it is a link,
// not a folder, owned by someone else or open to others.
Result<std::string> private_directory(const std::string& runtime_dir, const std::string& key);

struct Timing {
  std::chrono::milliseconds connect_for{1000};   // a starting primary may not listen yet
  std::chrono::milliseconds deliver_for{10000};  // the primary's answer
};

class Guard;
// Out of line so that a caller can let go of a guard without seeing inside it.
struct ReleaseGuard {
  void operator()(Guard* guard) const;
};
using GuardPtr = std::unique_ptr<Guard, ReleaseGuard>;

// What one copy finds when it starts.
struct Outcome {
  GuardPtr guard;            // set when this copy is the primary
  bool handed_over = false;  // a secondary whose message the primary took
};

// Takes the guard in `dir` or, when another copy holds it, hands the message
// over to that copy. `on_message` runs on a listener thread of the primary;
// the sender is answered once it has returned.
Result<Outcome> acquire(const std::string& dir, const std::string& message, const Timing& timing,
                        std::function<void(Message)> on_message);

}  // namespace single_instance

class SingleInstance : public Plugin {
 public:
  using Callback = std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;
  explicit SingleInstance(Callback callback);
  ~SingleInstance() override;

  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  // Takes the guard, or hands over and ends this process with exit code 0.
  Result<void> initialize(AppHandle& app) override;

 private:
  Callback callback_;
  single_instance::GuardPtr guard_;
};

}  // namespace deskview::plugins
