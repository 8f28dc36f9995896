// The index search: an IndexQuery with a text goes through the full-text
// table (search_text.h); one with only a folder and dates is one SQL
// statement over photo_index (every value a bound parameter). It runs on a
// reader connection, and hits whose file is gone are dropped afterwards
// without touching the index. Blocking; call from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"
#include "features/search/index_query.h"
#include "features/search/index_rules.h"

namespace tvl::features::search {

inline constexpr std::int64_t kDefaultLimit = 2000;
inline constexpr std::int64_t kMaxLimit = 10000;

// The columns every search reads, ahead of its conditions.
inline constexpr std::string_view kSearchSelect =
    "SELECT file_path, mtime, file_size, capture_at, persons, keywords, title, headline, description FROM photo_index "
    "WHERE 1=1";

struct SearchStatement {
  std::string sql;
  db::Params params;
};
SearchStatement build_search(const IndexQuery& query);
// Appends `v` and answers its parameter number.
std::size_t push(db::Params& params, db::Value v);
// How the folder's range of paths is read: through the path index (a folder
// of a few rows), or checked on each row of a scan (a folder that holds most
// rows, where going through the index costs more than reading the table).
enum class FolderLookup { Index, Scan };
// The folder and date conditions of `query` (not its texts, which the
// full-text table answers, nor the limit) appended to `s` as " AND ..."
// clauses, numbering their parameters after those already in it.
void append_filters(SearchStatement& s, const IndexQuery& query, FolderLookup lookup = FolderLookup::Index);
// The path prefix of the query's folder, when it has one.
std::optional<std::string> folder_filter(const IndexQuery& query);
// The photo of a row whose columns from `first` on are those of kSearchSelect.
IndexedPhoto photo_at(const db::Row& row, std::size_t first);
// The rows of a statement that starts with kSearchSelect.
std::vector<IndexedPhoto> photos_of(const std::vector<db::Row>& rows);
// Whether `path` names a regular file now (links followed).
bool is_regular_file(const std::string& path);

// The matching rows, newest first, before the file check.
Result<std::vector<IndexedPhoto>> query_index(db::Connection& conn, const IndexQuery& query);
// The matching rows whose file is a regular file now.
Result<std::vector<IndexedPhoto>> search_index(db::DbPool& pool, const IndexQuery& query);

}  // namespace tvl::features::search
