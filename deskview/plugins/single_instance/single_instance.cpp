#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "core/names.hpp"
#include "deskview/log.hpp"

namespace deskview::plugins {
namespace single_instance {
namespace {

constexpr std::size_t max_message = 1u << 20;
constexpr char accepted = '1';

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) { reset(); fd_ = std::exchange(o.fd_, -1); }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool peer_is_self(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits until `fd` is readable or the deadline passes.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

std::optional<std::string> read_all(int fd, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    if (!wait_readable(fd, deadline)) return std::nullopt;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > max_message) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<sockaddr_un> socket_address(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/socket";
  if (path.size() >= sizeof addr.sun_path) return Error("single instance: the channel path is too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

std::string encode(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out = cwd;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Message> decode(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  Message m;
  bool first = true;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) m.cwd = std::move(part);
    else m.args.push_back(std::move(part));
    first = false;
  }
  return m;
}

Result<std::string> private_directory(const std::string& runtime_dir, const std::string& key) {
  if (!detail::is_plain_name(key))
    return Error("single instance: the key is not a plain name: \"" + key + "\"");
  std::string dir = runtime_dir + "/" + key;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error("single instance: " + errno_text(dir.c_str()));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return Error("single instance: " + errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode)) return Error("single instance: not a folder: " + dir);
  if (st.st_uid != ::geteuid()) return Error("single instance: owned by another user: " + dir);
  if ((st.st_mode & 077) != 0) return Error("single instance: open to other users: " + dir);
  return dir;
}

class Guard {
 public:
  Guard(Fd lock, Fd listener, std::function<void(Message)> on_message)
      : lock_(std::move(lock)), listener_(std::move(listener)), on_message_(std::move(on_message)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Guard() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes accept()
    thread_.join();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  void serve() {
    while (!stopping_) {
      int raw = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (raw < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      Fd peer(raw);
      // Same-user peers only: the folder's mode keeps others out, and the
      // credential check holds even if it were ever opened.
      if (!peer_is_self(peer.get())) continue;
      auto bytes = read_all(peer.get(), std::chrono::seconds(2));
      if (!bytes) continue;
      auto message = decode(*bytes);
      if (!message) continue;
      on_message_(std::move(*message));
      write_all(peer.get(), std::string_view(&accepted, 1));
    }
  }

  Fd lock_;
  Fd listener_;
  std::function<void(Message)> on_message_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void ReleaseGuard::operator()(Guard* guard) const { delete guard; }

namespace {

enum class Lock { taken, held_elsewhere };

Result<Lock> try_lock(const Fd& fd) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return Lock::taken;
  if (errno == EWOULDBLOCK) return Lock::held_elsewhere;
  return Error("single instance: " + errno_text("flock"));
}

Result<Fd> listen_on(const sockaddr_un& addr) {
  // A copy that crashed leaves its socket behind; the lock says it is gone.
  ::unlink(addr.sun_path);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Error("single instance: " + errno_text("socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return Error("single instance: " + errno_text("bind"));
  if (::listen(fd.get(), 64) != 0) return Error("single instance: " + errno_text("listen"));
  return fd;
}

// One attempt to hand over; false when nobody listens yet.
bool hand_over(const sockaddr_un& addr, const std::string& message, std::chrono::milliseconds deliver_for,
               bool& delivered) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (peer_is_self(fd.get()) && write_all(fd.get(), message) && ::shutdown(fd.get(), SHUT_WR) == 0) {
    char answer = 0;
    auto deadline = std::chrono::steady_clock::now() + deliver_for;
    delivered = wait_readable(fd.get(), deadline) && ::read(fd.get(), &answer, 1) == 1 && answer == accepted;
  }
  return true;
}

}  // namespace

Result<Outcome> acquire(const std::string& dir, const std::string& message, const Timing& timing,
                        std::function<void(Message)> on_message) {
  auto addr = socket_address(dir);
  if (!addr) return addr.error();
  std::string lock_path = dir + "/lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return Error("single instance: " + errno_text(lock_path.c_str()));

  auto deadline = std::chrono::steady_clock::now() + timing.connect_for;
  for (;;) {
    auto state = try_lock(lock);
    if (!state) return state.error();
    if (*state == Lock::taken) {
      auto listener = listen_on(*addr);
      if (!listener) return listener.error();
      Outcome o;
      o.guard = GuardPtr(new Guard(std::move(lock), std::move(*listener), std::move(on_message)));
      return o;
    }
    bool delivered = false;
    if (hand_over(*addr, message, timing.deliver_for, delivered)) {
      Outcome o;
      o.handed_over = delivered;
      return o;
    }
    // The holder is starting (no socket yet) or ending (lock about to go).
    if (std::chrono::steady_clock::now() >= deadline) return Outcome{};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace single_instance

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

std::string working_directory() {
  char* cwd = g_get_current_dir();
  std::string out = cwd ? cwd : "";
  g_free(cwd);
  return out;
}

}  // namespace

SingleInstance::SingleInstance(Callback callback) : callback_(std::move(callback)) {}
SingleInstance::~SingleInstance() = default;

Result<void> SingleInstance::initialize(AppHandle& app) {
  auto dir = single_instance::private_directory(g_get_user_runtime_dir(), app.context().config.identifier);
  if (!dir) return dir.error();

  // Weak: the guard lives inside the application it reports to.
  std::weak_ptr<detail::AppState> weak = app.shared_state();
  auto on_message = [weak, callback = callback_](single_instance::Message m) {
    auto state = weak.lock();
    if (!state) return;
    AppHandle owner(state);
    // The sender waits for this answer, so the hand-over is only confirmed
    // once the main thread has acted on it.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    owner.run_on_main_thread([weak, callback, m = std::move(m), done]() mutable {
      if (auto alive = weak.lock(); alive && callback) {
        AppHandle handle(alive);
        callback(handle, std::move(m.args), std::move(m.cwd));
      }
      done->set_value();
    });
    state.reset();
    future.wait_for(std::chrono::seconds(9));
  };
  auto outcome = single_instance::acquire(*dir, single_instance::encode(working_directory(), own_arguments()),
                                          single_instance::Timing{}, std::move(on_message));
  if (!outcome) return outcome.error();
  if (outcome->guard) {
    guard_ = std::move(outcome->guard);
    return {};
  }
  if (!outcome->handed_over) log::warn("single-instance", "the running copy did not take the hand-over");
  app.end_process_now(0);
  return {};
}

}  // namespace deskview::plugins
