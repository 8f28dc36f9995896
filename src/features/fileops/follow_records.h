// Records that follow one moved or renamed file: crop and adjustments, the
// ingest ledger, person and code tags, job records, the memo transcript,
// the catalog's file instance, and a breadcrumb in path_renames for a file
// that was delivered before. Database work only, on the pool's read-write
// connection, one step at a time; any thread (usually a blocking-pool one).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/pool.h"

namespace tvl::features::fileops {

inline constexpr std::string_view kTransferTarget = "tarnsvale_local_lib::processing::transfer";
// Paths bound per breadcrumb query.
inline constexpr std::size_t kSentChunk = 500;

// Moves the records of `old_path` to `new_path`; every failing step is
// logged and the next one runs. Nothing happens when the texts are equal.
// `refresh_catalog` re-reads a re-keyed catalog instance (its bytes may
// have changed with the move's metadata writes).
void follow_records(db::DbPool& pool, const std::string& old_path, const std::string& new_path, bool sent,
                    bool refresh_catalog = true);

// Which of `paths` have delivery history: the source of an ok outcome of a
// send with a success, or the new path of an earlier breadcrumb.
Result<std::set<std::string>> sent_paths_among(db::DbPool& pool, const std::vector<std::string>& paths);

// The catalog instance at `old_path` takes `new_path` (same volume only);
// answers whether one moved.
Result<bool> rekey_catalog_instance(db::Connection& conn, const std::string& old_path, const std::string& new_path);

}  // namespace tvl::features::fileops
