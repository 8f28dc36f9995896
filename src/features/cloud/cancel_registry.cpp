#include <map>
#include <mutex>

#include "features/cloud/commands.h"

namespace tvl::features::cloud {
namespace {

using ::tvl::cloud::transfer::CancelSignal;

std::mutex g_mutex;
std::map<std::string, std::shared_ptr<CancelSignal>> g_signals;  // guarded by g_mutex

}  // namespace

std::shared_ptr<CancelSignal> upload_cancel_signal(const std::string& run_id) {
  std::lock_guard lock(g_mutex);
  auto& slot = g_signals[run_id];
  if (!slot) slot = std::make_shared<CancelSignal>();
  return slot;
}

std::shared_ptr<CancelSignal> new_cancel_signal() { return std::make_shared<CancelSignal>(); }

void release_cancel_signal(const std::string& run_id) {
  std::lock_guard lock(g_mutex);
  g_signals.erase(run_id);
}

}  // namespace tvl::features::cloud
