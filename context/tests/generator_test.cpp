// The generator on broken inputs: each fault must stop the build and name
// the file and the key or identifier to fix.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ZELMO_SOURCE_ROOT;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A copy of the project's inputs in a fresh folder, to break one thing in.
class Project {
 public:
  Project() {
    char pattern[] = "/tmp/zelmo-gen-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* sub : {"config", "public", "icons"}) fs::copy(kRoot / sub, dir_ / sub, fs::copy_options::recursive);
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  [[nodiscard]] const fs::path& dir() const { return dir_; }

  // Replaces the one occurrence of `from`; a fixture that no longer matches
  // the data fails here instead of quietly testing nothing.
  void replace(const std::string& file, const std::string& from, const std::string& to) const {
    auto text = read_text(dir_ / file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << " has no `" << from << "`";
    ASSERT_EQ(text.find(from, at + 1), std::string::npos) << file << " has `" << from << "` twice";
    text.replace(at, from.size(), to);
    write_text(dir_ / file, text);
  }

  struct Run {
    int exit_code;
    std::string stderr_text;
    bool wrote_output;
  };
  [[nodiscard]] Run generate() const {
    const auto output = dir_ / "out" / "context_data.cpp";
    const auto err = dir_ / "stderr.txt";
    const std::string cmd = std::string("'") + ZELMO_CONTEXT_GEN + "' --config '" + (dir_ / "config").string() +
                            "' --output '" + output.string() +
                            "' --define ZELMO_IDENTIFIER=example.zelmo-apps.chat"
                            " --define 'ZELMO_MAKER_NAME=Zelmo Labs Co'"
                            " --define SERVICE_ORIGIN=https://chat.zelmo-apps.example 2> '" +
                            err.string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(err), fs::exists(output)};
  }

 private:
  fs::path dir_;
};

TEST(Generator, AcceptsTheProjectsOwnInputs) {
  Project p;
  const auto run = p.generate();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(run.wrote_output);
  EXPECT_EQ(run.stderr_text, "");
}

struct Fault {
  const char* name;
  std::function<void(const Project&)> apply;
  const char* expected;  // the start of the message: "file: key: reason"
};

void swap_lines(const Project& p, const std::string& file, const std::string& a, const std::string& b) {
  p.replace(file, a, "\x01");
  p.replace(file, b, a);
  p.replace(file, "\x01", b);
}

const std::string kEvent = "config/permissions/core-event.json";
const std::string kApp = "config/app.json";
const std::string kMain = "config/capabilities/main.json";

const Fault kFaults[] = {
    {"malformed_json",
     [](const Project& p) { p.replace(kEvent, R"("groups": {})", R"("groups": {)"); },
     "config/permissions/core-event.json: line 14: malformed JSON"},
    // The closers after a missing one still balance the count, so only their
    // indentation points back at the bracket left open.
    {"malformed_json_nested",
     [](const Project& p) { p.replace(kMain, R"("app": {"keys": 8, "grants": 19},)", R"("app": {"keys": 8, "grants": 19,)"); },
     "config/capabilities/main.json: line 58: malformed JSON"},
    {"malformed_json_truncated",
     [](const Project& p) { p.replace(kEvent, "\"groups\": {}\n}\n", "\"groups\": {}\n"); },
     "config/permissions/core-event.json: line 1: malformed JSON"},
    // The JSON library takes a NUL byte for the end of its input and would
    // accept whatever came before it.
    {"nul_byte_after_the_document",
     [](const Project& p) { write_text(p.dir() / kEvent, read_text(p.dir() / kEvent) + std::string("\0 junk {{", 9)); },
     "config/permissions/core-event.json: line 16: malformed JSON: a NUL byte"},
    {"number_out_of_range",
     [](const Project& p) { p.replace(kEvent, R"("groups": {})", R"("groups": {"big": 1e999})"); },
     "config/permissions/core-event.json: line 14: malformed JSON"},
    {"document_not_an_object",
     [](const Project& p) { write_text(p.dir() / kMain, "[{\"identifier\": \"main\"}]\n"); },
     "config/capabilities/main.json: (document): must be an object"},
    {"missing_key",
     [](const Project& p) { p.replace(kApp, R"("productName": "Zelmo AI",)", ""); },
     "config/app.json: productName: required key is missing"},
    {"mistyped_key",
     [](const Project& p) { p.replace(kApp, R"("freezePrototype": false)", R"("freezePrototype": "no")"); },
     "config/app.json: app.security.freezePrototype: must be true or false"},
    {"misspelt_optional_key",
     [](const Project& p) { p.replace(kApp, R"("tooltip": null)", R"("toolTip": null)"); },
     "config/app.json: app.trayIcon.toolTip: unknown key"},
    {"undefined_placeholder",
     [](const Project& p) { p.replace(kApp, "@ZELMO_IDENTIFIER@", "@ZELMO_IDENTIFER@"); },
     "config/app.json: identifier: @ZELMO_IDENTIFER@ has no value"},
    {"version_with_label",
     [](const Project& p) {
       p.replace(kApp, "\"version\": \"1.0.0\",\n  \"identifier\"", "\"version\": \"1.0.0-beta\",\n  \"identifier\"");
     },
     "config/app.json: version: `1.0.0-beta` is not MAJOR.MINOR.PATCH"},
    // Named for its label, not merely for differing from the top-level version.
    {"package_version_with_label",
     [](const Project& p) {
       p.replace(kApp, "\"version\": \"1.0.0\",\n    \"authors\"", "\"version\": \"1.0.0+7\",\n    \"authors\"");
     },
     "config/app.json: package.version: `1.0.0+7` is not MAJOR.MINOR.PATCH"},
    {"dangling_capability_reference",
     [](const Project& p) { p.replace(kMain, R"("core:window:allow-center")", R"("core:window:allow-centre")"); },
     "config/capabilities/main.json: core:window:allow-centre: no entry or group `allow-centre`"},
    {"dangling_catalog",
     [](const Project& p) { p.replace(kMain, R"("shell:allow-open")", R"("shel:allow-open")"); },
     "config/capabilities/main.json: shel:allow-open: no catalog `shel`"},
    {"dangling_group_member",
     [](const Project& p) { p.replace(kEvent, R"(["allow-listen", )", R"(["allow-listens", )"); },
     "config/permissions/core-event.json: allow-listens: no entry or group"},
    {"group_reaching_itself",
     [](const Project& p) { p.replace("config/permissions/core.json", R"("core:tray:default")", R"("core:default")"); },
     "config/permissions/core.json: default: group reaches itself"},
    {"duplicate_identifier",
     [](const Project& p) { p.replace(kEvent, R"("identifier": "allow-emit-to")", R"("identifier": "allow-emit")"); },
     "config/permissions/core-event.json: allow-emit: duplicate identifier"},
    {"unsorted_identifier",
     [](const Project& p) {
       swap_lines(p, kEvent, R"({"identifier": "allow-emit-to", "commands": {"allow": ["emit_to"], "deny": []}})",
                  R"({"identifier": "allow-listen", "commands": {"allow": ["listen"], "deny": []}})");
     },
     "config/permissions/core-event.json: allow-emit-to: out of byte-wise order"},
    {"entry_allowing_another_command",
     [](const Project& p) { p.replace(kEvent, R"("allow": ["emit"], )", R"("allow": ["emit_to"], )"); },
     "config/permissions/core-event.json: allow-emit: must allow exactly the command it names"},
    {"deny_entry_allowing",
     [](const Project& p) {
       p.replace(kEvent, R"("allow": [], "deny": ["listen"])", R"("allow": ["listen"], "deny": ["listen"])");
     },
     "config/permissions/core-event.json: deny-listen: must deny exactly the command it names"},
    {"changed_expectation",
     [](const Project& p) { p.replace(kMain, R"("window": {"keys": 39, "grants": 72})", R"("window": {"keys": 39, "grants": 73})"); },
     "config/capabilities/main.json: expect.plugins.window.grants: resolves to 72, expected 73"},
    {"reference_that_changes_the_counts",
     // shell:default is allow-open again: one more grant of a key already granted.
     [](const Project& p) { p.replace(kMain, R"("shell:allow-open")", R"("shell:allow-open", "shell:default")"); },
     "config/capabilities/main.json: expect.grants: resolves to 234, expected 233"},
    {"page_without_its_placeholder",
     [](const Project& p) { p.replace("public/index.html", "@SERVICE_ORIGIN@", "https://fixed.example"); },
     "public/index.html: @SERVICE_ORIGIN@: must appear exactly once"},
    {"window_icon_of_the_wrong_size",
     [](const Project& p) { fs::copy_file(p.dir() / "icons/32x32.png", p.dir() / "icons/48x48.png", fs::copy_options::overwrite_existing); },
     "icons/48x48.png: (image): is 32x32, expected 48x48"},
    {"missing_tray_icon",
     [](const Project& p) { fs::remove(p.dir() / "icons/tray-icon.png"); },
     "config/app.json: app.trayIcon.iconPath: not a readable image"},
};

class GeneratorFault : public testing::TestWithParam<Fault> {};

TEST_P(GeneratorFault, StopsAndNamesTheFileAndKey) {
  Project p;
  GetParam().apply(p);
  if (HasFatalFailure()) return;
  const auto run = p.generate();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.stderr_text.starts_with(GetParam().expected)) << run.stderr_text;
  EXPECT_FALSE(run.wrote_output);
}

INSTANTIATE_TEST_SUITE_P(Inputs, GeneratorFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& param) { return std::string(param.param.name); });

}  // namespace
