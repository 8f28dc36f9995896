// The write-back of the pending-edit queue into the photo files: per asset,
// its reachable files, the modification-time test against the base of each
// edit, one batch write of the text fields, the rating and colour-label
// stores with their XMP mirror, the catalog re-read and the removal of the
// edits written. Runs on a blocking thread under the catalog task guard.
#pragma once

#include <cstdint>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"

namespace tvl::features::catalog_derivatives {

struct FlushResult {
  std::int64_t assets_flushed = 0;
  std::int64_t fields_written = 0;
  std::int64_t held_conflicts = 0;
  std::int64_t skipped_offline = 0;
  std::int64_t failed = 0;
  bool cancelled = false;
};

// An asset whose write reports a failed file keeps every edit as 'failed'
// with that file's error, so nothing unwritten leaves the queue; rows saved
// again while the asset was written stay queued in their new version.
Result<FlushResult> flush_pending_edits(AppHandle& app, db::DbPool& pool);

}  // namespace tvl::features::catalog_derivatives
