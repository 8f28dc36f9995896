// The photo catalog's command family: ingest with its walk, grouping and
// derivatives, metadata refresh, queries, browsing, roots, pruning and
// removal, and the task guard every long catalog task shares. Also the
// entry other families call: the refresh after metadata writes.
#pragma once

#include <string>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"

namespace tvl::db {
class DbPool;
}

namespace tvl::commands::catalog {

// Brings the catalog's fields and content hashes of the assets behind
// `paths` up to date; blocking. Paths of no catalog asset are ignored.
Status refresh_assets_for_paths(db::DbPool& pool, const std::vector<std::string>& paths);

void register_catalog_commands(CommandTable& table);

}  // namespace tvl::commands::catalog
