// The category and subcategory (team) commands of an organization's people,
// and subcategory_apply_team, which hands a team's new label to its people.
#pragma once

#include "base/dispatch.h"

namespace tvl::commands {
void register_categories_commands(CommandTable& table);
}
