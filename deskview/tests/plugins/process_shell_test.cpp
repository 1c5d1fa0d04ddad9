/*
 * Checks the process plugin's exit and restart commands and the shell plugin's open command. An
 * exit is only queued by the call, so these tests turn the loop with drain() and then read
 * exit_code from the application state. The shell tests look at opened_uris on the fake backend
 * and at the error texts, since running programs must be refused even where the command is
 * granted.
 */
#include <gtest/gtest.h>

#include "call_helper.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"

namespace deskview::test {
namespace {

using plugins::Process;
using plugins::Shell;

ResolvedAccess process_access() { return allow_local({"plugin:process|exit", "plugin:process|restart"}); }

TEST(ProcessPlugin, ExitQueuesAnExitWithTheCode) {
  // A missing code and a null code both mean 0. The last two entries lie near the ends of the
  // 32-bit range: 2147483646 is one below the code that a restart reports further down, and the
  // minimum is written as a subtraction because 2147483648 does not fit an int literal.
  const std::pair<nlohmann::json, std::int32_t> cases[] = {
      {nlohmann::json::object(), 0},
      {{{"code", nullptr}}, 0},
      {{{"code", 0}}, 0},
      {{{"code", 3}}, 3},
      {{{"code", -1}}, -1},
      {{{"code", 2147483646}}, 2147483646},
      {{{"code", -2147483647 - 1}}, -2147483647 - 1},
  };
  for (const auto& [args, code] : cases) {
    TestApp app(plugins_of<Process>(), process_access());
    auto answer = app.call("plugin:process|exit", args);
    SCOPED_TRACE(args.dump());
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
    // Queued: nothing has happened before the loop turns.
    EXPECT_FALSE(app.handle().state().exit_code.has_value());
    // Runs what the call queued; only now may the exit code appear.
    app.backend().drain();
    EXPECT_EQ(app.handle().state().exit_code, code);
  }
}

TEST(ProcessPlugin, ExitRefusesACodeThatIsNotA32BitInteger) {
  // 2147483648 and -2147483649 are each one step outside the 32-bit range, and the LL suffix makes
  // them 64-bit values on their way into the JSON. Text, a fraction and a boolean must not be
  // converted.
  const nlohmann::json bad[] = {{{"code", "3"}}, {{"code", 1.5}}, {{"code", 2147483648LL}},
                                {{"code", -2147483649LL}}, {{"code", true}}};
  for (const auto& args : bad) {
    TestApp app(plugins_of<Process>(), process_access());
    auto answer = app.call("plugin:process|exit", args);
    EXPECT_FALSE(answer.ok) << args.dump();
    // An accepted exit would show only after the loop has turned, so checking without this would
    // prove nothing.
    app.backend().drain();
    EXPECT_FALSE(app.handle().state().exit_code.has_value()) << args.dump();
  }
}

TEST(ProcessPlugin, RestartIsMarkedAndCannotBePrevented) {
  TestApp app(plugins_of<Process>(), process_access());
  std::vector<std::optional<std::int32_t>> requested;
  // The hook notes the code of every exit request and then tries to stop it. That holds back the
  // exit with code 4 but must not hold back the restart.
  app.handle().state().on_run_event = [&requested](AppHandle&, const RunEvent& e) {
    if (const auto* r = std::get_if<ExitRequested>(&e)) {
      requested.push_back(r->code());
      r->prevent_exit();
    }
  };
  EXPECT_TRUE(app.call("plugin:process|exit", {{"code", 4}}).ok);
  app.backend().drain();
  EXPECT_FALSE(app.handle().state().exit_code.has_value());  // an ordinary exit can be prevented

  auto answer = app.call("plugin:process|restart", {});
  EXPECT_TRUE(answer.ok) << answer.value;
  app.backend().drain();
  EXPECT_EQ(app.handle().state().exit_code, restart_exit_code);
  // Both requests reached the hook, so a restart is announced like any other exit; only the
  // attempt to prevent it has no effect.
  EXPECT_EQ(requested, (std::vector<std::optional<std::int32_t>>{4, 2147483647}));
  // The hook refers to the local vector, which is destroyed before app because it was declared
  // later. Clearing it keeps an event during teardown from writing to a dead object.
  app.handle().state().on_run_event = nullptr;
}

ResolvedAccess shell_access() {
  return allow_local({"plugin:shell|open", "plugin:shell|execute", "plugin:shell|kill", "plugin:shell|spawn",
                      "plugin:shell|stdin_write", "plugin:shell|other"});
}

TEST(ShellPlugin, OpenTakesWebMailAndPhoneAddressesOnly) {
  // Each pair is the text given and the address opened. The third shows that the parsed form is
  // handed over, with scheme and host in lower case.
  const std::pair<const char*, const char*> admitted[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"http://example.com/", "http://example.com/"},
      {"HTTPS://Example.COM/", "https://example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+15551234567", "tel:+15551234567"},
  };
  for (const auto& [path, opened] : admitted) {
    TestApp app(plugins_of<Shell>(), shell_access());
    auto answer = app.call("plugin:shell|open", {{"path", path}});
    EXPECT_TRUE(answer.ok) << path << ": " << answer.value;
    EXPECT_EQ(app.backend().opened_uris, std::vector<std::string>{opened});
  }
  // "http:no-host" begins with an admitted scheme and is still refused, so the scheme alone is not
  // enough.
  const char* refused[] = {"/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", "zelmo://settings",
                           "relative/page.html", "", "http:no-host", "ftp://example.com/", "sh -c 'id'"};
  TestApp app(plugins_of<Shell>(), shell_access());
  for (const char* path : refused) {
    auto answer = app.call("plugin:shell|open", {{"path", path}});
    EXPECT_FALSE(answer.ok) << path;
  }
  EXPECT_FALSE(app.call("plugin:shell|open", {{"path", "https://example.com/"}, {"with", "firefox"}}).ok);
  EXPECT_FALSE(app.call("plugin:shell|open", {{"path", 5}}).ok);
  EXPECT_TRUE(app.backend().opened_uris.empty());
}

TEST(ShellPlugin, RunningProgramsIsNotSupported) {
  TestApp app(plugins_of<Shell>(), shell_access());
  for (const char* cmd : {"execute", "kill", "spawn", "stdin_write"}) {
    // The arguments are those of a plausible program start, so the refusal cannot be put down to a
    // malformed call.
    auto answer = app.call(std::string("plugin:shell|") + cmd, {{"program", "sh"}, {"args", {"-c", "id"}}});
    EXPECT_FALSE(answer.ok) << cmd;
    EXPECT_NE(answer.value.get<std::string>().find("not supported"), std::string::npos) << answer.value;
  }
  EXPECT_EQ(app.call("plugin:shell|other", {}).value, "Command other not found");
  EXPECT_TRUE(app.backend().opened_uris.empty());
}

}  // namespace
}  // namespace deskview::test
