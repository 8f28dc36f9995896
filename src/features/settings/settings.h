// The settings commands of the interface: settings_get, settings_set and
// settings_list, each one statement on the read-write connection.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_settings_commands(CommandTable& table);
}
