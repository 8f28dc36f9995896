// The camera-serial identification set commands brantle_sets_* and
// brantle_set_rows_*, each on the read-write connection under its lock.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {

void register_brantle_commands(CommandTable& table);

}  // namespace tvl::commands
