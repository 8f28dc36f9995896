// The job assignment commands: the people on a job with their Person-Event
// ID, one at a time or in bulk.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_assignments_commands(CommandTable& table);
}
