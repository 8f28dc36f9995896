// The statements of the photo index over photo_index and photo_index_roots.
// Every function takes a borrowed connection whose write lock the caller
// holds; failures carry the database's own message. Paths are always bound
// as parameters, at most kPathsPerStatement to a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "features/search/index_rules.h"

namespace tvl::features::search {

// Inserts or replaces the whole row and stamps indexed_at.
Status upsert_row(db::Connection& conn, const IndexRow& row);
// Writes `rows` in one deferred transaction; on the first failure nothing of
// them stays.
Status upsert_rows_atomically(db::Connection& conn, const std::vector<IndexRow>& rows);

// What a row says of its file when it was indexed.
struct StoredStamp {
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  ChangeStamp change;
};
// The stored stamps by exact path, for the paths that have a row.
Result<std::unordered_map<std::string, StoredStamp>> stored_stamps(db::Connection& conn,
                                                                   const std::vector<std::string>& paths);

// Rows whose path lies under the folder (byte-range prefix test).
Result<std::int64_t> count_under(db::Connection& conn, std::string_view folder);
// The paths of rows under the folder, in the database's order.
Result<std::vector<std::string>> paths_under(db::Connection& conn, std::string_view folder);
// Deletes the rows of `paths` in one transaction; answers how many went.
Result<std::int64_t> delete_paths(db::Connection& conn, const std::vector<std::string>& paths);

// The root row after an indexing: time now, the given count.
Status record_indexed_root(db::Connection& conn, std::string_view root, std::int64_t count);
// Refreshes an existing root row only.
Status refresh_root(db::Connection& conn, std::string_view root, std::int64_t count);
// Adds a root with the never-indexed placeholder time; a listed root keeps
// its row.
Status promote_root(db::Connection& conn, std::string_view root);
Result<std::vector<std::string>> list_roots(db::Connection& conn);
// Deletes the root rows of `roots` in one transaction.
Status delete_roots(db::Connection& conn, const std::vector<std::string>& roots);

inline constexpr std::string_view kNeverIndexed = "1970-01-01 00:00:00";

}  // namespace tvl::features::search
