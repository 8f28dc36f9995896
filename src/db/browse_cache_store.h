// The rows of browse_thumb_cache: which source file (path, time, size, size
// limit) each cached render was made from. Functions take the pool and
// borrow its connections for one statement or one transaction; lists are
// bound at most 500 to a statement. Thread-safe through the pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tvl::db {

inline constexpr std::size_t kBrowseCacheChunk = 500;

struct BrowseCacheRow {
  std::string cache_key;
  std::string sub_dir;
  std::string file_path;
  std::int64_t mtime_ms = 0;
  std::int64_t file_size = 0;
  std::int64_t max_dim = 0;
  bool operator==(const BrowseCacheRow&) const = default;
};

// INSERT OR REPLACE of one row on the write connection.
Status record_browse_cache_row(DbPool& pool, const BrowseCacheRow& row);
// Every row, in no particular order.
Result<std::vector<BrowseCacheRow>> load_browse_cache_rows(DbPool& pool);
// The rows of these source paths (exact text), chunk by chunk.
Result<std::vector<BrowseCacheRow>> browse_cache_rows_for_paths(DbPool& pool, const std::vector<std::string>& paths);
// Deletes these keys, one deferred transaction per chunk; answers the rows
// deleted. A failing chunk is rolled back; earlier chunks stay deleted.
Result<std::int64_t> delete_browse_cache_rows(DbPool& pool, const std::vector<std::string>& keys);
Result<std::int64_t> count_browse_cache_rows(Connection& conn);

}  // namespace tvl::db
