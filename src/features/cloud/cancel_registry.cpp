/*
 * Keeps one shared stop signal per run id behind a lock, so an upload and a cancel that name the
 * same run get the same object, whichever asks first.
 */
#include <map>
#include <mutex>

#include "base/guarded.h"
#include "features/cloud/commands.h"

namespace tvl::features::cloud {
namespace {

using ::tvl::cloud::transfer::CancelSignal;

using Signals = std::map<std::string, std::shared_ptr<CancelSignal>>;
Guarded<Signals> g_signals;

}  // namespace

std::shared_ptr<CancelSignal> upload_cancel_signal(const std::string& run_id) {
  return g_signals.with_locked([&](Signals& signals) {
    auto& slot = signals[run_id];
    if (!slot) slot = std::make_shared<CancelSignal>();
    return slot;
  });
}

std::shared_ptr<CancelSignal> new_cancel_signal() { return std::make_shared<CancelSignal>(); }

// Drops only the registry's reference: a holder's signal stays alive, and a later request for this
// id makes a new one.
void release_cancel_signal(const std::string& run_id) {
  g_signals.with_locked([&](Signals& signals) { signals.erase(run_id); });
}

}  // namespace tvl::features::cloud
