// The command family of the catalog derivatives, edits and export: the
// preview store's reports, estimate, regeneration and move, the pending
// edits with their write-back and review, and the exports.
#pragma once

#include "base/dispatch.h"

namespace tvl::features::catalog_derivatives {

void register_catalog_derivatives_commands(CommandTable& table);

}  // namespace tvl::features::catalog_derivatives
