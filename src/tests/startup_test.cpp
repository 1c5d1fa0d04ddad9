// The fatal paths of start-up and the thread the context is built on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <string>

#include "context/context.hpp"
#include "lifecycle.hpp"

namespace {

using zelmo::context::ThreadApi;

// Drops the assets, which the tests pass as nullptr, and sets just an identifier by which the
// result can be recognised.
deskview::Result<deskview::Context> small_context(std::unique_ptr<deskview::Assets>) {
  deskview::Context c;
  c.config.identifier = "test.zelmo.startup";
  return c;
}

TEST(ContextThreadTest, IsAskedForExactlyEightMebibytesUnderItsName) {
  std::size_t asked = 0;
  std::string name;
  // Runs the body on the calling thread after noting the request; without that call no context
  // would be built to return.
  ThreadApi recording{[&](const char* n, std::size_t stack, std::function<void()> body) -> deskview::Result<void> {
    name = n;
    asked = stack;
    body();
    return {};
  }};
  auto ctx = zelmo::context::create_context_with(recording, nullptr, small_context);
  // 8 * 1024 * 1024 = 8388608.
  EXPECT_EQ(asked, 8388608u);
  EXPECT_EQ(name, "zelmo-ai-generated-context-build");
  EXPECT_EQ(ctx.config.identifier, "test.zelmo.startup");
}

TEST(ContextThreadTest, ThePlatformThreadReallyHasThatStack) {
  std::size_t actual = 0;
  // Fifteen bytes of name and the terminating null.
  char name[16] = {};
  // The locals captured here are read once run returns, so run must not return before the body has
  // finished.
  auto r = zelmo::context::platform_threads().run(zelmo::context::context_thread_name, zelmo::context::context_thread_stack, [&] {
    pthread_attr_t attr;
    // An ASSERT inside the lambda leaves only the lambda. The stack size then stays 0 and the
    // comparison after the call fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &actual);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(actual, 8388608u);
  // The kernel keeps fifteen bytes of a thread's name.
  EXPECT_EQ(std::string(name), std::string("zelmo-ai-generated-context-build").substr(0, 15));
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsWith101AndSaysWhy) {
  // Reports an error without ever calling the body, as when the system refuses a new thread.
  ThreadApi refusing{[](const char*, std::size_t, std::function<void()>) -> deskview::Result<void> {
    return deskview::Error("Os { code: 11, message: \"Resource temporarily unavailable\" }");
  }};
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
  // expected text is a regular expression, hence the escaped brace.
  EXPECT_EXIT(zelmo::context::create_context_with(refusing, nullptr, small_context), testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: Os \\{ code: 11");
}

TEST(ContextThreadDeathTest, ARecordThatCannotBeBuiltEndsWith101AndSaysWhy) {
  ThreadApi inline_threads{[](const char*, std::size_t, std::function<void()> body) -> deskview::Result<void> {
    body();
    return {};
  }};
  // The thread runs normally here and the builder itself fails, so both the builder's error and
  // the general message must appear, in that order.
  auto failing = [](std::unique_ptr<deskview::Assets>) -> deskview::Result<deskview::Context> {
    return deskview::Error("bad version text");
  };
  EXPECT_EXIT(zelmo::context::create_context_with(inline_threads, nullptr, failing), testing::ExitedWithCode(101),
              "bad version text\n.*the generated application context failed while it was being created");
}

// Fails during initialisation; its name and its error text both turn up in the message that start
// prints.
class FailingPlugin : public deskview::Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "failing"; }
  deskview::Result<void> initialize(deskview::AppHandle&) override { return deskview::Error("no way"); }
};

TEST(StartTest, ABuilderThatFailsEndsWith101AndSaysWhyOnStandardError) {
  deskview::Builder builder;
  builder.plugin(std::make_unique<FailingPlugin>());
  deskview::Context context;
  context.config.identifier = "test.zelmo.startup";
  testing::internal::CaptureStderr();
  // start returns the code instead of ending the process, so no child process is needed and
  // standard error can be compared in full.
  const int code = zelmo::start(std::move(builder), std::move(context));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "failed to build Zelmo AI application: plugin `failing` failed to initialize: no way\n");
}

}  // namespace
