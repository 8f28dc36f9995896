// The report commands: photos per person, the detection counters per job,
// and writing any table of text cells to a CSV file.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_reports_commands(CommandTable& table);
}
