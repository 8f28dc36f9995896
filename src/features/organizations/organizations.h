// The organization commands: organizations_list, organizations_get,
// organizations_create, organizations_update and organizations_delete, each
// on the read-write connection under its lock.
#pragma once

#include "base/dispatch.h"
#include "db/org_store.h"

namespace tvl::commands {

void register_organizations_commands(CommandTable& table);

}  // namespace tvl::commands
