// Folder watching for the interface: dir_watch_subscribe and
// dir_watch_unsubscribe, and the shared DirWatchState that counts the
// subscriptions of each folder and turns the watcher's batches into one
// "dir-changed" event per changed folder. DirWatchState is thread-safe: the
// commands hold its lock for their whole run; the change handler runs on the
// watcher's debounce thread and takes no lock of the state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "base/guarded.h"
#include "platform/dir_watcher.h"

namespace tvl::commands {

inline constexpr std::string_view kDirWatchTarget = "tarnsvale_local_lib::commands::dir_watch";
inline constexpr std::chrono::milliseconds kDirWatchDebounce{250};

class DirWatchState {
 public:
  // Receives the payload of each "dir-changed" event.
  using EmitChanged = std::function<void(const Json& payload)>;

  // Fails with "dir watcher init failed: {}" when the watcher cannot start.
  static Result<std::shared_ptr<DirWatchState>> create(EmitChanged emit,
                                                       std::chrono::milliseconds debounce = kDirWatchDebounce);

  // A missing path or one that is not a folder is accepted and watched not at
  // all. Fails with "watch subscribe failed: {}", and for a folder that the
  // scope (when set) does not admit. Touches the file system.
  Status subscribe(const std::string& path);

  // Admits only folders whose resolved path passes `allowed`; set once at
  // start-up, before the first subscription.
  void limit_to(std::function<bool(const std::string& real)> allowed);
  void unsubscribe(const std::string& path);

  // The subscription count of `path` (0 when it has none).
  std::uint64_t count(const std::string& path);

  // Subscription keys compare as paths: repeated and trailing separators and
  // "." components do not matter, letter case does.
  static std::string path_key(std::string_view path);

 private:
  DirWatchState() = default;

  struct Watched {
    std::unique_ptr<platform::DirWatcher> watcher;       // its own calls are thread-safe
    std::map<std::string, std::uint64_t> subscriptions;  // key -> count >= 1
    std::function<bool(const std::string&)> allowed;
  };
  Guarded<Watched> watched_;
};

// The payloads for one delivered batch: the parent folder of each changed
// path (a path without parent stands for itself), each folder once, in order
// of delivery; folders whose name is not UTF-8 are left out.
std::vector<Json> dir_changed_payloads(const std::vector<std::filesystem::path>& batch);

// Answers whether `path` names a folder (links followed) through `reply`.
// Runs on a short-lived thread of the caller's; a caller that gave up waiting
// makes the send fail silently.
void dir_probe(std::filesystem::path path, std::promise<bool> reply);

void register_dir_watch_commands(CommandTable& table);

}  // namespace tvl::commands
