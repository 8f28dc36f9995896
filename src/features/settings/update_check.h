// The update check: the manifest "/updates/latest.json" of the update service
// (the setting `update_service_url`, else the build's), fetched by the program
// only while the setting `update_check_enabled` is "true"; it is off unless the
// user turns it on, as a Linux user gets updates from the package manager.
// Registered with the settings commands; the command may run on any worker.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {

// Shared state only tests register: the check may then also use a plain
// http service on this machine. Otherwise only https is taken, so no other
// user's server on this machine can serve the manifest.
struct UpdateCheckTestService {};

void register_update_check_commands(CommandTable& table);

}  // namespace tvl::commands
