// The command family of catalog backup and restore: the backup and its
// space estimate, the data folder's report and clean-up, restore staging,
// and the automatic backup with its binding and status.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::backup {

void register_backup_commands(CommandTable& table);

}  // namespace tvl::features::backup
