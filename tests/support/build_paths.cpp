/*
 * Walks up from the running executable to its build folder, then reads that folder's CMake cache
 * to learn where the checkout is. Each folder is worked out once, on first use, and kept in a
 * function-local static; asking for the checkout resolves the build folder first. A folder that
 * cannot be found ends the process with a line on stderr.
 */
#include "support/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace tvl::test {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "test paths: %s\n", why.c_str());
  std::abort();
}

fs::path find_build_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) give_up("cannot read /proc/self/exe: " + ec.message());
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
    // The parent of the root is the root itself, so without this stop the loop would never end.
    if (dir == dir.root_path()) break;
  }
  give_up("no CMakeCache.txt in any folder above " + exe.string());
}

fs::path find_source_dir(const fs::path& build) {
  std::ifstream cache(build / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.starts_with(key)) return fs::path(line.substr(key.size()));
  }
  give_up("no " + key + " in " + (build / "CMakeCache.txt").string());
}

}  // namespace

const fs::path& build_dir() {
  static const fs::path dir = find_build_dir();
  return dir;
}

const fs::path& source_dir() {
  static const fs::path dir = find_source_dir(build_dir());
  return dir;
}

fs::path build_path(std::string_view relative) { return build_dir() / relative; }

fs::path source_path(std::string_view relative) { return source_dir() / relative; }

}  // namespace tvl::test
