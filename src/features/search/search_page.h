// The index search in pages: the same conditions as search_index, ordered
// newest first with the path as tie-break, so that a page ends at a cursor
// (its last row's sort time and path) the next page starts after. The file
// check runs only for the rows of the page answered; the total counts the
// matching index rows, whose files are checked only when their page is read
// (for a text, up to a bound: see text_count).
// Blocking; call from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "features/search/search_query.h"

namespace tvl::features::search {

inline constexpr std::int64_t kDefaultPageSize = 200;
inline constexpr std::int64_t kMaxPageSize = 1000;

// Where a page ended: COALESCE(capture_at, mtime) and the path of its last row.
struct PageCursor {
  std::int64_t at = 0;
  std::string file_path;
};

// `query.limit` takes no part: paging replaces it.
struct PageRequest {
  IndexQuery query;
  std::optional<PageCursor> after;
  std::int64_t page_size = kDefaultPageSize;
};

struct SearchPage {
  std::vector<IndexedPhoto> rows;
  std::int64_t total = 0;
  bool total_capped = false;  // the count stopped early: at least `total` match
  std::optional<PageCursor> next;
};

// The page's statement (page_size + 1 rows: the extra one says whether a
// next page exists) and the count's.
SearchStatement build_page(const PageRequest& request, FolderLookup lookup = FolderLookup::Index);
SearchStatement build_count(const IndexQuery& query, FolderLookup lookup = FolderLookup::Index);
// The scan for a folder that holds at least half the index, else the index.
Result<FolderLookup> folder_lookup(db::Connection& conn, const IndexQuery& query);

Result<SearchPage> search_index_page(db::DbPool& pool, const PageRequest& request);

// The page as the interface reads it: each row as its view.
struct SearchPageView;
SearchPageView view_of(const SearchPage& page);

}  // namespace tvl::features::search
