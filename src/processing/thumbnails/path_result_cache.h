// A per-process cache of one result per file path, valid while the file's
// size and modification second are unchanged. Emptied whole when it has
// grown to its bound. Thread-safe: one lock, held only for a lookup or a
// store, never while a result is computed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/guarded.h"

namespace tvl::processing::thumbnails {

inline constexpr std::size_t kPathResultCacheBound = 250'000;

struct FileChangeStamp {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // whole seconds; absent before 1970
  bool operator==(const FileChangeStamp&) const = default;

  // Size 0 and no time when the attributes cannot be read.
  static FileChangeStamp of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    FileChangeStamp stamp{static_cast<std::uint64_t>(st.st_size), std::nullopt};
    if (st.st_mtim.tv_sec >= 0) stamp.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return stamp;
  }
};

template <typename T>
class PathResultCache {
 public:
  // The cached results of `paths`, and the (path, stamp) pairs still to read.
  std::pair<std::unordered_map<std::string, T>, std::vector<std::pair<std::string, FileChangeStamp>>> lookup(
      const std::vector<std::string>& paths) {
    std::unordered_map<std::string, T> found;
    std::vector<std::pair<std::string, FileChangeStamp>> missing;
    entries_.with_locked([&](const Entries& entries) {
      for (const auto& path : paths) {
        FileChangeStamp stamp = FileChangeStamp::of(path);
        auto it = entries.find(path);
        if (it != entries.end() && it->second.first == stamp) {
          found.emplace(path, it->second.second);
        } else {
          missing.emplace_back(path, stamp);
        }
      }
    });
    return {std::move(found), std::move(missing)};
  }

  void store(const std::vector<std::pair<std::string, FileChangeStamp>>& batch,
             const std::unordered_map<std::string, T>& results, const T& fallback) {
    entries_.with_locked([&](Entries& entries) {
      if (entries.size() >= kPathResultCacheBound) entries.clear();
      for (const auto& [path, stamp] : batch) {
        auto it = results.find(path);
        entries[path] = {stamp, it == results.end() ? fallback : it->second};
      }
    });
  }

 private:
  using Entries = std::unordered_map<std::string, std::pair<FileChangeStamp, T>>;
  Guarded<Entries> entries_;
};

}  // namespace tvl::processing::thumbnails
