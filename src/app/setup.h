// The setup hook: runs once on the main thread before the interface is
// served; its secrets step finishes on the blocking pool. Opens the data folder and the database, registers the shared
// state every command relies on and starts the background work and the folder watcher. An unresolvable data folder or a
// database that cannot be opened ends the process with status 101 (message on stderr); every other failure is logged
// and start-up goes on.
#pragma once

#include "app/startup_tasks.h"
#include "base/app_handle.h"
#include "base/state.h"

namespace tvl {

inline constexpr int kFatalStartupStatus = 101;

// `delays` are the background tasks' start delays (shorter in tests).
void app_setup(AppHandle& app, StateRegistry& state, const StartupDelays& delays = {});

// Waits for the part of the set-up that runs off the window's path (the
// secrets store, the vault marker, the companion server's autostart), which
// holds `app` and `state`: callers whose state goes away wait first.
void wait_for_setup_tail();

}  // namespace tvl
