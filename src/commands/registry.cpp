#include "commands/registry.h"

#include "commands/shell.h"

namespace tvl::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  return table;
}

}  // namespace tvl::commands
