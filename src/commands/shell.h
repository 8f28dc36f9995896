// The shell's own small commands: force_quit, set_vorlink_active,
// get_pending_open and app_restart.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_shell_commands(CommandTable& table);
}
