// Two small shared-state types of the shell: the matching-queue busy flag and
// the list of paths handed over for opening. Both thread-safe.
#pragma once

#include <atomic>
#include <filesystem>
#include <vector>

#include "base/guarded.h"

namespace tvl {

// Set while the interface's matching queue is busy; read by quit handling and
// the hourly team sync. Sequentially consistent loads and exchanges.
struct VorlinkActive {
  std::atomic<bool> value{false};
};

// Paths waiting to be opened by the interface; drained by get_pending_open.
struct PendingOpen {
  Guarded<std::vector<std::filesystem::path>> paths;
};

}  // namespace tvl
