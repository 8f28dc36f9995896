// Process-wide locks by cache file name, so two workers that would create
// the same cache file take turns and the second finds the file made. An
// entry lives only while someone holds or waits for it. Thread-safe; the
// lock blocks, so take it on a blocking-pool thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace tvl::processing::thumbnails {

// Holds the per-file lock of one key text from construction to
// destruction, and drops the map entry when no one else wants it.
class GenerationGuard {
 public:
  explicit GenerationGuard(std::string key_text);
  ~GenerationGuard();
  GenerationGuard(const GenerationGuard&) = delete;
  GenerationGuard& operator=(const GenerationGuard&) = delete;

 private:
  std::string key_;
  // Guards no data, only the order of the generations of one cache file;
  // shared with the map and with other waiters on the same key.
  std::shared_ptr<std::mutex> order_;
  std::unique_lock<std::mutex> lock_;
};

// Entries in the map now (for tests: zero once every guard is gone).
std::size_t generation_lock_count();

}  // namespace tvl::processing::thumbnails
