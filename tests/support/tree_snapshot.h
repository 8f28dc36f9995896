// What a folder holds, for tests that show a refused command changed
// nothing: every entry below `root` (links not followed) with its kind,
// permission bits and, for a file, its bytes, or for a link its target.
// Two snapshots compare equal when nothing was added, removed, rewritten or
// re-moded.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tvl::test {

using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeSnapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string entry = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      entry += ":" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
      entry += "->" + fs::read_symlink(it->path(), ec).string();
    }
    out[fs::relative(it->path(), root).string()] = std::move(entry);
  }
  return out;
}

}  // namespace tvl::test
