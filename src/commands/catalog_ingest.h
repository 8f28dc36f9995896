// The body of a catalog ingest (run under the catalog task guard) and the
// prune of missing files; both answer their summary as ordered JSON.
#pragma once

#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"

namespace tvl::commands::catalog {

Result<Json> ingest_root(AppHandle& app, db::DbPool& pool, const std::string& root);
Result<Json> prune_missing_files(AppHandle& app, db::DbPool& pool, std::optional<std::int64_t> volume_id, bool apply);
Result<Json> refresh_metadata_all(AppHandle& app, db::DbPool& pool, bool force);

}  // namespace tvl::commands::catalog
