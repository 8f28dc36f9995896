// A debounced, non-recursive folder watcher over inotify.
// Each watched folder reports changes of the entries directly inside it
// (created, deleted, renamed, written, attributes changed). Changes are held
// per folder until the folder has been quiet for the debounce time and are
// then delivered, together with every other folder that is due, as one batch
// of changed paths. Two threads of its own: "dir-watch-os-loop" reads the
// kernel's events, "dir-watch-debouncer" runs the handler. watch() and
// unwatch() are thread-safe; the handler must not call back into the watcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"

namespace tvl::platform {

class DirWatcher {
 public:
  // Either a batch of changed paths or an error of the watcher itself.
  using Handler = std::function<void(Result<std::vector<std::filesystem::path>>)>;

  static Result<std::unique_ptr<DirWatcher>> create(std::chrono::milliseconds debounce, Handler handler);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Starts watching the folder `dir` (absolute); the watch is in place when
  // this returns. Fails with the system's error text.
  Status watch(const std::filesystem::path& dir);
  // Stops watching `dir`; other names of the same folder keep their watch.
  Status unwatch(const std::filesystem::path& dir);

  struct Impl;

 private:
  explicit DirWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tvl::platform
