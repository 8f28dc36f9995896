// The companion server's command family: start, stop and status of the
// server, the pairing code and its regeneration, the self-test and the
// diagnostics report, the interface's outcome of a phone's roster request,
// and the roster-feed commands.
#pragma once

#include "base/app_handle.h"
#include "base/dispatch.h"
#include "base/state.h"

namespace tvl::features::catalog_sync {

void register_catalog_sync_commands(CommandTable& table);

// Starts the server at launch when the user left it on
// (catalog_sync_enabled exactly "true"); a failure is one warning.
void autostart(AppHandle& app, StateRegistry& state);

}  // namespace tvl::features::catalog_sync
