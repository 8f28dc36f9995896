#include "commands/registry.h"

#include "commands/settings.h"
#include "commands/shell.h"
#include "menu/commands.h"

namespace tvl::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_settings_commands(table);
  menu::register_menu_commands(table);
  return table;
}

}  // namespace tvl::commands
