// Two small shared-state types of the shell: the matching-queue busy flag and
// the list of paths handed over for opening. Both thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/guarded.h"

namespace tvl {

// Set while the interface's matching queue is busy; read by quit handling and
// the hourly team sync. Sequentially consistent loads and exchanges.
struct VorlinkActive {
  std::atomic<bool> value{false};
};

// Paths waiting to be opened by the interface; drained by get_pending_open.
// Hand-overs keep coming when no page fetches them: at most kCap wait (as
// many as the read grants keep), and past it the earliest go.
struct PendingOpen {
  static constexpr std::size_t kCap = 100000;

  // Appends `more` and answers how many of the earliest waiting were dropped.
  std::size_t add(const std::vector<std::string>& more) {
    return paths.with_locked([&](std::vector<std::filesystem::path>& waiting) {
      // Only the last kCap of `more` can stay; the rest never go in.
      const std::size_t skipped = more.size() > kCap ? more.size() - kCap : 0;
      waiting.insert(waiting.end(), more.begin() + static_cast<std::ptrdiff_t>(skipped), more.end());
      const std::size_t over = waiting.size() > kCap ? waiting.size() - kCap : 0;
      waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(over));
      return skipped + over;
    });
  }

  Guarded<std::vector<std::filesystem::path>> paths;
};

}  // namespace tvl
