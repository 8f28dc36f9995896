// The run routine: logger, application context, bridge, command dispatcher,
// setup hook and main loop. Called once from main; never returns.
#pragma once

namespace tvl {
[[noreturn]] void app_run(int argc, char** argv);
}
