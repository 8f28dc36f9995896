/*
 * Builds the command table by passing one local table through each family's registration in turn
 * and returning it, so a family's commands are in the table only if it is called here.
 */
#include "commands/registry.h"

#include "commands/activity_log.h"
#include "commands/clipboard.h"
#include "commands/diagnostics.h"
#include "commands/dir_watch.h"
#include "commands/settings.h"
#include "commands/shell.h"
#include "menu/commands.h"

namespace tvl::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_settings_commands(table);
  register_dir_watch_commands(table);
  register_diagnostics_commands(table);
  register_activity_log_commands(table);
  register_clipboard_commands(table);
  menu::register_menu_commands(table);
  return table;
}

}  // namespace tvl::commands
