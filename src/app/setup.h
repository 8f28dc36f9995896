// The setup hook: runs once on the main thread before the interface is
// served and registers the shared state every command relies on.
#pragma once

#include "app/app_handle.h"
#include "app/state.h"

namespace tvl {
void app_setup(AppHandle& app, StateRegistry& state);
}
