// The run-time file scope of the page's file operations: files and folders
// the user picked in a native dialog or dropped onto the window during this
// run. A folder admits everything below it. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tvl::host {

class FileScope {
 public:
  void allow_file(std::string path);
  void allow_tree(std::string folder);
  // True when `path` (absolute, without "." or ".." parts) is admitted.
  bool allows(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;  // guarded by mutex_
  std::vector<std::string> trees_;  // guarded by mutex_
};

}  // namespace tvl::host
