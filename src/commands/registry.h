// The program's one command table, built from every family's registration.
#pragma once

#include "app/dispatch.h"

namespace tvl::commands {
CommandTable build_command_table();
}
