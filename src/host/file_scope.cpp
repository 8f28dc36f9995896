/*
 * Keeps the admitted files and folders and answers whether a path is one of them or lies below
 * one.
 */
#include "host/file_scope.h"

#include <algorithm>

namespace tvl::host {

void FileScope::allow_file(std::string path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

void FileScope::allow_tree(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard lock(mutex_);
  trees_.push_back(std::move(folder));
}

bool FileScope::allows(const std::string& path) const {
  if (path.empty() || path[0] != '/') return false;
  // Compares whole parts, so a name such as a..b passes while /a/../b is refused.
  for (std::size_t i = 0; i < path.size();) {
    std::size_t j = path.find('/', i + 1);
    std::string part = path.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
    if (part == "." || part == "..") return false;
    if (j == std::string::npos) break;
    i = j;
  }
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), path) != files_.end()) return true;
  // The character after the folder's name must be a slash: /home/ann admits /home/ann/x but not
  // /home/anna. The root already ends in one and is treated apart.
  for (const auto& t : trees_) {
    if (path == t ||
        (path.size() > t.size() && path.compare(0, t.size(), t) == 0 && (t == "/" || path[t.size()] == '/'))) {
      return true;
    }
  }
  return false;
}

}  // namespace tvl::host
