// The build-time generator on one broken input file at a time: whatever the
// text, it either produces the tables or stops with "file: key: reason",
// never with another kind of failure and never with a crash.
//
// An input is the project-relative name of one of the project's JSON files
// on the first line and that file's new text after it. The rest of the
// project is a private copy of the real one, so every mutation meets the
// same catalogs, capability, pages and icons the build does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "model.hpp"

namespace {

namespace fs = std::filesystem;
using zelmo::gen::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) std::abort();
}

class Project {
 public:
  Project() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelmo-config-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    const fs::path source = ZELMO_SOURCE_ROOT;
    for (const char* sub : {"config", "public", "icons"}) fs::copy(source / sub, dir_ / sub, fs::copy_options::recursive);
    for (const auto& item : fs::recursive_directory_iterator(dir_ / "config")) {
      if (item.is_regular_file() && item.path().extension() == ".json")
        originals_[item.path().lexically_relative(dir_).generic_string()] = read_text(item.path());
    }
    defines_ = {{"ZELMO_IDENTIFIER", "example.zelmo-apps.chat"},
                {"ZELMO_MAKER_NAME", "Zelmo Labs Co"},
                {"SERVICE_ORIGIN", "https://chat.zelmo-apps.example"}};
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  [[nodiscard]] const fs::path& dir() const { return dir_; }
  [[nodiscard]] const zelmo::gen::Defines& defines() const { return defines_; }
  [[nodiscard]] const std::string* original(const std::string& name) const {
    auto it = originals_.find(name);
    return it == originals_.end() ? nullptr : &it->second;
  }

 private:
  fs::path dir_;
  std::map<std::string, std::string> originals_;
  zelmo::gen::Defines defines_;
};

// The generator follows the paths a configuration names. Those that leave
// the project would make a run read the machine instead of the input, so
// such texts are not tried; everything else about them is.
bool stays_in_project(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return true;
  if (auto build = doc.find("build"); build != doc.end() && build->is_object()) {
    if (auto dist = build->find("frontendDist"); dist != build->end() && dist->is_string() && *dist != "../public")
      return false;
  }
  if (auto app = doc.find("app"); app != doc.end() && app->is_object()) {
    if (auto tray = app->find("trayIcon"); tray != app->end() && tray->is_object()) {
      if (auto icon = tray->find("iconPath"); icon != tray->end() && icon->is_string()) {
        const auto path = icon->get<std::string>();
        if (!path.starts_with("icons/") || path.find("..") != std::string::npos) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Project project;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return -1;
  const std::string name(input.substr(0, nl));
  const std::string* original = project.original(name);
  if (!original) return -1;
  const auto text = input.substr(nl + 1);
  if (name == "config/app.json" && !stays_in_project(text)) return -1;

  const auto path = project.dir() / name;
  write_text(path, text);
  try {
    const auto in = zelmo::gen::load(project.dir() / "config", project.defines());
    (void)zelmo::gen::emit(in);
  } catch (const zelmo::gen::InputError& e) {
    // The build log must point at a place to fix.
    const std::string what = e.what();
    if (e.file_name.empty() || e.key_name.empty() || what.size() <= e.file_name.size() + e.key_name.size() + 4 ||
        !what.starts_with(e.file_name + ": " + e.key_name + ": ")) {
      std::fprintf(stderr, "an input error without file, key or reason: %s\n", what.c_str());
      __builtin_trap();
    }
  } catch (const std::exception& e) {
    // Anything else reaches the build log without the file or key.
    std::fprintf(stderr, "not an input error: %s\n", e.what());
    __builtin_trap();
  } catch (...) {
    __builtin_trap();
  }
  write_text(path, *original);
  return 0;
}
