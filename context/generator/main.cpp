// zelmo-context-gen: turns config/, public/ and icons/ into the constant C++
// tables behind zelmo::generated. A fault in the inputs stops the build with
// "file: key: reason" rather than producing a program that fails later.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "model.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zelmo-context-gen --config DIR --output FILE [--define NAME=VALUE]...\n"
               "  DIR is the config folder; icon paths are relative to its parent.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path config_dir, output;
  zelmo::gen::Defines defines;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--config") {
      config_dir = value;
    } else if (arg == "--output") {
      output = value;
    } else if (arg == "--define") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      defines[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      return usage();
    }
  }
  if (config_dir.empty() || output.empty()) return usage();
  try {
    const auto input = zelmo::gen::load(config_dir, defines);
    const auto source = zelmo::gen::emit(input);
    // Written beside and renamed, so an interrupted build never leaves a
    // half file that looks up to date.
    auto temp = output;
    temp += ".tmp";
    std::filesystem::create_directories(output.parent_path().empty() ? "." : output.parent_path());
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) {
        std::fprintf(stderr, "%s: (file): cannot be written\n", temp.c_str());
        return 1;
      }
    }
    std::filesystem::rename(temp, output);
  } catch (const zelmo::gen::InputError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: (generator): %s\n", config_dir.c_str(), e.what());
    return 1;
  }
  return 0;
}
