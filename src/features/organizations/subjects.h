// The subject (person) commands: create, get, update, delete, bulk delete,
// bulk move, count and the listings by organization, category, subcategory
// and the uncategorized, with the Person IDs in use under a prefix.
#pragma once

#include "base/dispatch.h"
#include "features/organizations/subject_store.h"

namespace tvl::commands {

void register_subjects_commands(CommandTable& table);

}  // namespace tvl::commands
