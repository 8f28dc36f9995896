// The shell's own small commands: force_quit, set_vorlink_active,
// get_pending_open, app_restart and shell_reveal_in_finder (shows a file in
// the file manager).
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_shell_commands(CommandTable& table);
}
