// The job (shoot) commands: listings, get, create with the carry-over from
// an earlier job on the same folder, update, delete, discard of an untouched
// job, the two per-job matching switches and the auto-approve threshold.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_jobs_commands(CommandTable& table);
}
