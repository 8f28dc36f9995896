// The index's small maintenance operations: its status, the check of
// indexed paths that prunes rows of files gone from a folder that still
// answers, the removal of one row, and reading and filling the former file
// names under a folder. Blocking; call from the blocking pool. Each holds
// the write lock only around its statements.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tvl::features::search {

struct IndexStatus;
Result<IndexStatus> index_status(db::Connection& conn);

inline constexpr std::chrono::milliseconds kFolderProbeLimit{2000};

// The given paths that are not missing, in order. A missing file's row is
// pruned only when its folder still answers (a file on an unplugged card
// keeps its row); each folder is probed once. Database failures are logged
// and dropped: the answer stays the same.
std::vector<std::string> verify_paths(db::DbPool& pool, const std::vector<std::string>& paths,
                                      std::chrono::milliseconds probe_limit = kFolderProbeLimit);

struct PreservedNameRow {
  std::string file_path;
  std::optional<std::string> preserved_name_lc;
  std::optional<std::int64_t> capture_at;
};

// Stores each row's name as sent (empty text for none) in one transaction;
// answers the number of rows changed. A failure leaves no change.
Result<std::int64_t> set_preserved_names(db::Connection& conn, const std::vector<PreservedNameRow>& rows);
// The rows under `folder` (directly in it unless `recursive`).
Result<std::vector<PreservedNameRow>> preserved_names(db::Connection& conn, const std::string& folder, bool recursive);

}  // namespace tvl::features::search
