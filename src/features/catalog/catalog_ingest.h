// The body of a catalog ingest (run under the catalog task guard) and the
// prune of missing files; both answer their summary as ordered JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/features/catalog/records.h"
#include "db/pool.h"

namespace tvl::commands::catalog {

// The supported photos under a folder, without following links or entering
// the system's own trees, grouped by (parent text, stem with ASCII letters
// lower-cased). Unreadable entries are counted and the first 20 logged.
struct Walk {
  std::uint64_t files_seen = 0;
  std::uint64_t errors = 0;
  bool cancelled = false;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
};
// Progress: the "scan" progress every 1000 files, and a stop (cancelled,
// no groups) when the running catalog task is cancelled. Quiet: neither,
// for work that is no catalog task.
enum class WalkReport { Progress, Quiet };
Walk walk_root(AppHandle& app, const std::string& root, WalkReport report);

// How an ingest shares out its work: groups are read from ExifTool in
// batches of `meta_batch`, up to `meta_readers` batches at a time (0: half
// the usable processors, at least one; never more than the
// lanes, one per usable processor, that also hash and render), and each
// batch writes its rows in transactions of `rows_per_commit` groups, in
// chunks of at least `rows_chunk` groups rendered (or the rest of the
// batch), each after one flush of their derivative files.
struct IngestPlan {
  std::size_t meta_batch = 400;
  std::size_t meta_readers = 0;
  std::size_t rows_per_commit = 400;
  std::size_t rows_chunk = 64;
};
Result<CatalogIngestSummary> ingest_root(AppHandle& app, db::DbPool& pool, const std::string& root,
                                         const IngestPlan& plan = {});
Result<PruneSummary> prune_missing_files(AppHandle& app, db::DbPool& pool, std::optional<std::int64_t> volume_id,
                                         bool apply);
Result<MetaRefreshSummary> refresh_metadata_all(AppHandle& app, db::DbPool& pool, bool force);

}  // namespace tvl::commands::catalog
