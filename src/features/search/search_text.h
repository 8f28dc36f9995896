// Searches with a text, through the photo index's full-text table
// (photo_index_text). The words typed become one full-text expression:
// every word must begin a word of the photo's texts ("riv" finds
// "Riverside"), a person is a phrase within the people column. The text
// table hands out its matches newest first by second (its rowid is the sort
// time above the row's id), so a page reads about as many matches as it
// shows; the rows of the last second read are completed and put in the exact
// order (sort time, newest first, then path) before the page is cut.
// Blocking; call from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "features/search/search_query.h"

namespace tvl::features::search {

// The full-text expression of the query's texts; none when it has no word
// to look for (no text, or only spaces and punctuation). A query past the
// caps of query_text.h is refused with their text.
Result<std::optional<std::string>> text_match(const IndexQuery& query);
// The caps of query_text.h over the query's texts.
Status check_query_texts(const IndexQuery& query);

// A position in the search order: COALESCE(capture_at, mtime) and the path.
struct SortPoint {
  std::int64_t at = 0;
  std::string file_path;
};

// Which rows lie in the query's folder, by the ids of the smaller side: the
// rows in it, or (for a folder of most rows) the rows outside it. Neither
// when both sides are large: each match's row is then read. A folder that
// holds every row needs no ids at all.
struct FolderIds {
  std::unordered_set<std::int64_t> ids;
  bool inside = true;  // `ids` are the folder's rows, else the others
  // `key` is a text table rowid.
  bool contains(std::int64_t key) const;
};
struct TextScope {
  std::optional<std::string> prefix;  // the folder's path prefix
  std::optional<FolderIds> folder;
  bool every_row = false;  // the folder holds every row of the index
};
// Read once per search, in the snapshot of its statements.
Result<TextScope> text_scope(db::Connection& conn, const IndexQuery& query);

// How many rows match. Counting stops after a bounded number of matches,
// so that a word in every photo costs no more than a page: `capped` then
// says the total is a lower bound.
struct TextCount {
  std::int64_t total = 0;
  bool capped = false;
};

// Up to `n` matching rows after `after` (from the start when none), in the
// search order, before the file check. With `count` and a folder told apart
// by ids, the same stream of matches goes on to count the folder's (as
// text_count does) into `*count`.
Result<std::vector<IndexedPhoto>> text_rows(db::Connection& conn, const IndexQuery& query, const std::string& match,
                                            const TextScope& scope, const std::optional<SortPoint>& after,
                                            std::size_t n, std::optional<TextCount>* count = nullptr);

Result<TextCount> text_count(db::Connection& conn, const IndexQuery& query, const std::string& match,
                             const TextScope& scope);

// Matches counted at most (as many as the longest list a search answers),
// and matches looked at for a folder's count.
inline constexpr std::int64_t kCountCap = 10000;
inline constexpr std::int64_t kFolderCountCap = 20000;
// A folder with at most this many rows, or with at most this many rows
// outside it, is told apart by the ids of the smaller side.
inline constexpr std::int64_t kSmallFolderRows = 20000;

}  // namespace tvl::features::search
