// The program's one command table, built from every family's registration.
#pragma once

#include "base/dispatch.h"

namespace tvl::app {
CommandTable build_command_table();
}
