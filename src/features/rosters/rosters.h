// The roster command families: rosters and their team settings, rows and
// versions, folder bindings, templates with folder defaults, and scope code
// sets. Each body reads its arguments, calls the roster store in src/db and
// answers JSON; database failures pass on SQLite's own message.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_rosters_commands(CommandTable& table);
void register_roster_rows_commands(CommandTable& table);
void register_roster_binding_commands(CommandTable& table);
void register_roster_template_commands(CommandTable& table);
void register_vorlink_code_set_commands(CommandTable& table);
}  // namespace tvl::commands
