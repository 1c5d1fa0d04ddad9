/*
 * Tests how the first copy of a program becomes the primary and how later copies hand it their
 * working folder and arguments. The path runs from encode and decode for the bytes, through
 * private_directory for the folder, to acquire, which takes a lock in that folder and either
 * listens on a socket there or sends its message to whoever does. The tests use real files, locks
 * and sockets under a fresh temporary folder. An Inbox collects what a primary receives on its
 * listener thread, so it has to be declared before the guard that feeds it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "single_instance/single_instance.hpp"

namespace deskview::test {
namespace {

namespace si = plugins::single_instance;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the hand-over bytes -------------------------------------------------

struct RoundTrip {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string cwd;
  std::vector<std::string> args;
};

// googletest finds this function by its argument's type and prints the case by name instead of
// dumping the object's bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class EncodeDecode : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeDecode, DecodeGivesBackWhatWasEncoded) {
  const auto& c = GetParam();
  auto m = si::decode(si::encode(c.cwd, c.args));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cwd, c.cwd);
  EXPECT_EQ(m->args, c.args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDecode,
    ::testing::Values(RoundTrip{"NoArgs", "/home/u", {}},
                      RoundTrip{"EmptyCwdNoArgs", "", {}},
                      RoundTrip{"OnlyEmptyArgs", "/w", {"", "", ""}},
                      RoundTrip{"EmptyBetween", "/w", {"first", "", "last"}},
                      RoundTrip{"SpacesAndNewlines", "/dir with space\n", {"a b", "line1\nline2", " \t ", "\n"}},
                      RoundTrip{"Utf8", "/tmp/\xc3\xa9t\xc3\xa9", {"--open=\xe2\x98\x83", "x"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The message is cut at every possible length. A cut that does not end in a zero byte must be
// refused, while one ending right after the zero byte that follows "/a dir" may be accepted, but
// then with that folder and a leading part of the arguments.
TEST(Decode, RefusesEveryCutThatEndsInsideAPiece) {
  const std::string cwd = "/a dir";
  const std::vector<std::string> args = {"one", "", "two\nlines"};
  const std::string whole = si::encode(cwd, args);
  EXPECT_FALSE(si::decode("").has_value());
  // Starts at 1 because back() on an empty view is undefined; the empty message is checked on its
  // own above.
  for (std::size_t len = 1; len < whole.size(); ++len) {
    std::string_view cut(whole.data(), len);
    auto m = si::decode(cut);
    if (cut.back() != '\0') {
      EXPECT_FALSE(m.has_value()) << "accepted a cut of " << len << " bytes";
      continue;
    }
    // A cut at a piece boundary is a shorter message: never a changed one.
    ASSERT_TRUE(m.has_value()) << len;
    EXPECT_EQ(m->cwd, cwd);
    // Has to stop the test on failure: the three-iterator std::equal below reads as many elements
    // of args as the decoded message has.
    ASSERT_LE(m->args.size(), args.size());
    EXPECT_TRUE(std::equal(m->args.begin(), m->args.end(), args.begin())) << len;
  }
}

// ---- a temporary runtime folder ------------------------------------------

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the path must sit in a writable string, and root_ can
    // be taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "si-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    root_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, remove_all reports trouble instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The channel folder the way the plugin makes it.
  std::string channel(const std::string& key = "app") {
    auto dir = si::private_directory(root_, key);
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // here and the expected path is returned for the caller to go on with.
    EXPECT_TRUE(dir.ok()) << (dir.ok() ? "" : dir.error().text());
    return dir.ok() ? *dir : root_ + "/" + key;
  }

  std::string root_;
};

// ---- the private folder --------------------------------------------------

using PrivateDirectory = TempRoot;

TEST_F(PrivateDirectory, CreatesTheFolderOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked from the mode given at creation, so the 0700 seen below
  // must come from the plugin itself. The umask belongs to the whole process, so it is put back
  // before the first assertion that could leave the test.
  mode_t old = ::umask(0);
  auto dir = si::private_directory(root_, "app");
  ::umask(old);
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  EXPECT_EQ(*dir, root_ + "/app");
  struct stat st{};
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask takes in the set-id and sticky bits as well, so none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Asking again finds the same folder and leaves what it holds alone.
  ASSERT_TRUE(std::ofstream(*dir + "/kept").good());
  auto again = si::private_directory(root_, "app");
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(*again, *dir);
  EXPECT_TRUE(fs::exists(*dir + "/kept"));
}

TEST_F(PrivateDirectory, RefusesAKeyThatIsNotAPlainName) {
  // Joined to the root, "" and "." would name the root itself, ".." its parent, and a key with a
  // slash something other than a direct child.
  for (const char* key : {"", ".", "..", "a/b", "/", "a/", "/abs"}) {
    SCOPED_TRACE(std::string("key \"") + key + "\"");
    EXPECT_FALSE(si::private_directory(root_, key).ok());
  }
  EXPECT_TRUE(fs::is_empty(root_)) << "a refused key still made something";
}

struct Unsafe {
  // Names the test instance. The function below returns false where the case cannot be built, and
  // the test is then skipped instead of failing.
  const char* name;
  // Puts something at `path` that must not be taken as the private folder;
  // false when this machine cannot build it.
  std::function<bool(const std::string& root, const std::string& path)> make;
};

void PrintTo(const Unsafe& c, std::ostream* os) { *os << c.name; }

class PrivateDirectoryRefuses : public TempRoot, public ::testing::WithParamInterface<Unsafe> {};

TEST_P(PrivateDirectoryRefuses, WhatIsAlreadyThere) {
  const std::string path = root_ + "/app";
  if (!GetParam().make(root_, path)) GTEST_SKIP() << "cannot build this case here";
  auto dir = si::private_directory(root_, "app");
  // The message is evaluated only if the expectation fails, which is just when dir holds a path to
  // print.
  EXPECT_FALSE(dir.ok()) << "took " << *dir;
}

bool make_dir(const std::string& path, mode_t mode) {
  // mkdir's mode is reduced by the umask, chmod's is not. Under a umask of 022, asking mkdir for
  // 0770 would give 0750 and the case would test something else.
  return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateDirectoryRefuses,
    ::testing::Values(
        // The link points at a folder that would itself pass.
        Unsafe{"LinkToGoodFolder",
               [](const std::string& root, const std::string& path) {
                 return make_dir(root + "/real", 0700) && ::symlink((root + "/real").c_str(), path.c_str()) == 0;
               }},
        Unsafe{"DanglingLink",
               [](const std::string& root, const std::string& path) {
                 return ::symlink((root + "/nowhere").c_str(), path.c_str()) == 0;
               }},
        Unsafe{"RegularFile",
               [](const std::string&, const std::string& path) {
                 int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
                 return fd >= 0 && ::close(fd) == 0;
               }},
        Unsafe{"GroupRead", [](const std::string&, const std::string& p) { return make_dir(p, 0740); }},
        Unsafe{"GroupAll", [](const std::string&, const std::string& p) { return make_dir(p, 0770); }},
        Unsafe{"OtherExecute", [](const std::string&, const std::string& p) { return make_dir(p, 0701); }},
        Unsafe{"OtherWrite", [](const std::string&, const std::string& p) { return make_dir(p, 0702); }},
        Unsafe{"OwnedByAnotherUser",
               [](const std::string&, const std::string& p) {
                 // Any id will do as long as it is not the one the test runs under: 65534
                 // normally, 65533 when the test itself runs as 65534.
                 uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
                 // Giving a folder away needs privileges, so for an ordinary user chown fails and
                 // the case is skipped. A group of -1 leaves the group as it is, so the owner is
                 // the only thing wrong with the folder.
                 return make_dir(p, 0700) && ::chown(p.c_str(), other, static_cast<gid_t>(-1)) == 0;
               }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- taking the guard and handing over -----------------------------------

// What a primary was handed, safe to fill from its listener thread.
struct Inbox {
  // Guards got, which the listener thread appends to while the test's own thread reads it.
  std::mutex mu;
  std::vector<si::Message> got;

  std::function<void(si::Message)> sink(std::chrono::milliseconds linger = 0ms) {
    // The callback keeps a pointer to this Inbox, so the Inbox must outlive every guard that was
    // given the callback.
    return [this, linger](si::Message m) {
      // Lingering shows whether the sender is answered before this returns.
      std::this_thread::sleep_for(linger);
      // Taken after the sleep, so a lingering callback does not hold up taken().
      std::lock_guard lock(mu);
      got.push_back(std::move(m));
    };
  }
  std::vector<si::Message> taken() {
    // The copy is made under the lock and returned, so the caller can look through it while more
    // messages arrive.
    std::lock_guard lock(mu);
    return got;
  }
};

std::function<void(si::Message)> must_not_run() {
  return [](const si::Message&) { ADD_FAILURE() << "a secondary's callback ran"; };
}

// Both bounds are generous, so that a slow machine does not turn a normal hand-over into a
// timeout.
const si::Timing patient{5000ms, 10000ms};

using Acquire = TempRoot;

TEST_F(Acquire, FirstIsPrimaryAndASecondHandsItsMessageOver) {
  const std::string dir = channel();
  Inbox inbox;
  // A primary's own message is not delivered to itself: the inbox must hold exactly one entry at
  // the end. The delay of 100 ms makes an answer sent before the callback has finished show up as
  // an empty inbox.
  auto first = si::acquire(dir, si::encode("/first", {"never sent"}), patient, inbox.sink(100ms));
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->guard);
  EXPECT_FALSE(first->handed_over);

  const std::string cwd = "/some where/\nodd";
  const std::vector<std::string> args = {"prog", "", "two words", "a\nb"};
  auto second = si::acquire(dir, si::encode(cwd, args), patient, must_not_run());
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_FALSE(second->guard);
  EXPECT_TRUE(second->handed_over);

  // Already there: the answer comes only after the callback returned.
  auto got = inbox.taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, cwd);
  EXPECT_EQ(got[0].args, args);
}

// Where the guard in `dir` listens.
sockaddr_un channel_address(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir + "/socket";
  // The extra byte copies the terminating zero.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Closing a bound socket does not remove its file. What remains is a socket file with no listener
// behind it, as a copy that was killed would leave. A failed assertion ends only this function, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void leave_stale_socket(const std::string& dir) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_un addr = channel_address(dir);
  const std::string path = addr.sun_path;
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::close(fd);
  ASSERT_TRUE(fs::is_socket(path));
}

TEST_F(Acquire, AStaleSocketWithNoLockHolderDoesNotStopANewPrimary) {
  const std::string dir = channel();
  // Nobody holds the lock here, so the socket file alone must not be taken as the sign of a
  // running primary.
  ASSERT_NO_FATAL_FAILURE(leave_stale_socket(dir));
  Inbox inbox;
  auto first = si::acquire(dir, si::encode("/", {}), patient, inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->guard);

  // And it really listens where secondaries look.
  auto second = si::acquire(dir, si::encode("/after", {"x"}), patient, must_not_run());
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_TRUE(second->handed_over);
  ASSERT_EQ(inbox.taken().size(), 1u);
  EXPECT_EQ(inbox.taken()[0].cwd, "/after");
}

TEST_F(Acquire, TwentyAtOnceGiveOnePrimaryAndEveryOtherMessageArrives) {
  const std::string dir = channel();
  constexpr int n = 20;
  Inbox inbox;  // outlives the guard held in `outcomes`
  // Sized before the threads start, and each thread fills only its own slot, so no lock is needed.
  // The results also keep the winner's guard alive until the inbox has been checked.
  std::vector<std::optional<Result<si::Outcome>>> outcomes(n);
  std::latch start(n);
  {
    // The jthreads join at the end of this block, so every outcome is complete before it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        auto message = si::encode("/cwd/" + std::to_string(i), {"arg " + std::to_string(i), ""});
        // Messages are encoded before this point, so all twenty threads are released straight into
        // acquire and really compete for the lock.
        start.arrive_and_wait();
        outcomes[i].emplace(si::acquire(dir, message, patient, inbox.sink()));
      });
    }
  }

  int primary = -1;
  std::set<std::string> expected;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(outcomes[i]->ok()) << i << ": " << (*outcomes[i]).error().text();
    // The first star opens the optional, the second the Result that was just checked.
    const auto& o = **outcomes[i];
    if (o.guard) {
      EXPECT_EQ(primary, -1) << "two primaries: " << primary << " and " << i;
      EXPECT_FALSE(o.handed_over);
      primary = i;
    } else {
      EXPECT_TRUE(o.handed_over) << i;
      expected.insert("/cwd/" + std::to_string(i));
    }
  }
  ASSERT_NE(primary, -1);

  std::set<std::string> arrived;
  // No waiting is needed: a sender counts as handed over only once the callback has returned, so
  // all its messages are already in the inbox.
  for (const auto& m : inbox.taken()) {
    EXPECT_TRUE(arrived.insert(m.cwd).second) << "twice: " << m.cwd;
    // Recovers the sender's number from its folder: "/cwd/7" gives "7", so the arguments must be
    // "arg 7" and an empty string. Messages mixed up between senders would fail here.
    const std::string index = m.cwd.substr(m.cwd.rfind('/') + 1);
    EXPECT_EQ(m.args, (std::vector<std::string>{"arg " + index, ""}));
  }
  EXPECT_EQ(arrived, expected);
}

// What the secondary finds beside the held lock: no socket file, a file with nobody listening, or
// a listener that never accepts.
enum class Channel { none, stale, silent };

struct Stuck {
  const char* name;
  Channel channel;
};

void PrintTo(const Stuck& c, std::ostream* os) { *os << c.name; }

class AcquireGivesUp : public TempRoot, public ::testing::WithParamInterface<Stuck> {};

// A copy that holds the lock but never answers: the secondary neither
// becomes a second primary nor claims the hand-over.
TEST_P(AcquireGivesUp, WhenTheHolderNeverAnswers) {
  const std::string dir = channel();
  int lock = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // flock belongs to the open file description, not to the process, so this lock also stops
  // acquire when it opens the same file from within this test.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  int silent = -1;
  if (GetParam().channel == Channel::stale) {
    ASSERT_NO_FATAL_FAILURE(leave_stale_socket(dir));
  }
  if (GetParam().channel == Channel::silent) {
    // Listens, so the connect succeeds, but never accepts.
    silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = channel_address(dir);
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
  }

  // Short bounds, because here they are meant to run out. Giving up is not an error: the result is
  // ok, but with neither a guard nor a hand-over.
  auto o = si::acquire(dir, si::encode("/", {"x"}), si::Timing{150ms, 150ms}, must_not_run());
  ASSERT_TRUE(o.ok()) << o.error().text();
  EXPECT_FALSE(o->guard);
  EXPECT_FALSE(o->handed_over);
  // In the case without a socket there is no file that could have been wrongly removed.
  if (GetParam().channel != Channel::none) {
    EXPECT_TRUE(fs::is_socket(dir + "/socket")) << "the holder's socket was removed";
  }

  if (silent >= 0) ::close(silent);
  ::close(lock);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcquireGivesUp,
                         ::testing::Values(Stuck{"NoSocket", Channel::none}, Stuck{"StaleSocket", Channel::stale},
                                           Stuck{"ListensButNeverAccepts", Channel::silent}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Acquire, OnceTheGuardIsGoneTheNextCopyBecomesPrimary) {
  const std::string dir = channel();
  Inbox old_inbox;
  Inbox new_inbox;
  auto first = si::acquire(dir, si::encode("/", {}), patient, old_inbox.sink());
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->guard);
  // Only the guard is destroyed. The next acquire on the same folder must then get the lock and
  // put its own listener in place.
  first->guard.reset();

  auto next = si::acquire(dir, si::encode("/", {}), patient, new_inbox.sink());
  ASSERT_TRUE(next.ok()) << next.error().text();
  ASSERT_TRUE(next->guard);

  auto later = si::acquire(dir, si::encode("/later", {}), patient, must_not_run());
  ASSERT_TRUE(later.ok()) << later.error().text();
  EXPECT_TRUE(later->handed_over);
  // The late message must reach the new primary alone, so the old callback is no longer connected
  // to the socket.
  EXPECT_TRUE(old_inbox.taken().empty());
  ASSERT_EQ(new_inbox.taken().size(), 1u);
  EXPECT_EQ(new_inbox.taken()[0].cwd, "/later");
}

// A client that sends garbage, nothing, or too much gets no acceptance, and
// the primary goes on serving the next one.
TEST_F(Acquire, ABadClientIsNotAnsweredAndDoesNotStopThePrimary) {
  const std::string dir = channel();
  Inbox inbox;
  auto primary = si::acquire(dir, si::encode("/", {}), patient, inbox.sink());
  ASSERT_TRUE(primary.ok()) << primary.error().text();
  ASSERT_TRUE(primary->guard);

  // The second entry is given its length of 8 because a plain literal would end at the zero byte:
  // four bytes of "/cwd", the zero and three of "arg". The third is 1048578 bytes long and ends in
  // a zero byte, so it is not refused for the same reason as the second.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"nothing", ""}, {"unended", std::string("/cwd\0arg", 8)}, {"oversized", std::string((1u << 20) + 2, '\0')}};
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un addr = channel_address(dir);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    std::string_view left = bytes;
    while (!left.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the whole test program.
      ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the primary may close on an oversized message
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    // Only the sending side has been shut down above. The primary thus sees the end of the input,
    // while an answer could still be read here.
    char answer = 0;
    // A plain close gives 0 and a reset gives -1; both mean that no acceptance came.
    ssize_t n = ::recv(fd, &answer, 1, 0);  // the primary closes: no hang
    EXPECT_LE(n, 0) << "answered with '" << answer << "'";
    ::close(fd);
  }

  auto good = si::acquire(dir, si::encode("/good", {"g"}), patient, must_not_run());
  ASSERT_TRUE(good.ok()) << good.error().text();
  EXPECT_TRUE(good->handed_over);
  auto got = inbox.taken();
  // A single entry also shows that none of the three bad messages reached the callback.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cwd, "/good");
}

TEST_F(Acquire, RefusesAChannelPathTooLongForASocket) {
  // The 120-character name is allowed for a folder but is by itself longer than the 108 bytes
  // Linux gives a socket address path, so the result does not depend on the length of root_.
  std::string dir = root_ + "/" + std::string(120, 'd');
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto o = si::acquire(dir, si::encode("/", {}), patient, must_not_run());
  EXPECT_FALSE(o.ok());
}

}  // namespace
}  // namespace deskview::test
