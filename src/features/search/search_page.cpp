#include "features/search/search_page.h"

#include <fmt/format.h>

#include "contract/features/search/records.h"
#include "features/search/search_text.h"

namespace tvl::features::search {
namespace {

constexpr std::string_view kSortKey = "COALESCE(capture_at, mtime)";

PageCursor cursor_of(const IndexedPhoto& p) { return {p.capture_at.value_or(p.mtime), p.file_path}; }

}  // namespace

SearchStatement build_page(const PageRequest& request, FolderLookup lookup) {
  SearchStatement s{std::string(kSearchSelect), {}};
  append_filters(s, request.query, lookup);
  if (request.after) {
    const std::size_t at = push(s.params, request.after->at);
    const std::size_t path = push(s.params, request.after->file_path);
    s.sql += fmt::format(" AND ({0} < ?{1} OR ({0} = ?{1} AND file_path > ?{2}))", kSortKey, at, path);
  }
  s.sql += fmt::format(" ORDER BY {} DESC, file_path LIMIT ?{}", kSortKey, push(s.params, request.page_size + 1));
  return s;
}

SearchStatement build_count(const IndexQuery& query, FolderLookup lookup) {
  SearchStatement s{"SELECT count(*) FROM photo_index WHERE 1=1", {}};
  append_filters(s, query, lookup);
  return s;
}

Result<FolderLookup> folder_lookup(db::Connection& conn, const IndexQuery& query) {
  const auto prefix = folder_filter(query);
  if (!prefix) return FolderLookup::Index;
  // Both counts read only the path index's entries.
  const auto wide =
      TRY(conn.query_row("SELECT (SELECT count(*) FROM photo_index WHERE file_path > ?1 AND file_path < ?2) * 2 >= "
                         "(SELECT count(*) FROM photo_index)",
                         {*prefix, range_upper(*prefix)}));
  return wide && wide->int_at(0).value_or(0) != 0 ? FolderLookup::Scan : FolderLookup::Index;
}

namespace {

// A page of a search with a text: its rows from the full-text table, and its
// total counted there unless the first page holds every match (a first page
// in a folder counts on the stream that found its rows).
Status text_page(db::Connection& conn, const PageRequest& request, const std::string& match, SearchPage& page) {
  std::optional<SortPoint> after;
  if (request.after) after = SortPoint{request.after->at, request.after->file_path};
  const TextScope scope = TRY(text_scope(conn, request.query));
  std::optional<TextCount> counted;
  page.rows = TRY(text_rows(conn, request.query, match, scope, after, static_cast<std::size_t>(request.page_size + 1),
                            request.after ? nullptr : &counted));
  if (!request.after && static_cast<std::int64_t>(page.rows.size()) <= request.page_size) {
    page.total = static_cast<std::int64_t>(page.rows.size());
    return {};
  }
  if (!counted) counted = TRY(text_count(conn, request.query, match, scope));
  page.total = counted->total;
  page.total_capped = counted->capped;
  return {};
}

}  // namespace

Result<SearchPage> search_index_page(db::DbPool& pool, const PageRequest& request) {
  SearchPage page;
  // The statements read one snapshot; the lock is released before any file
  // is examined, so a slow drive never holds the database.
  TRY(pool.read([&](db::Connection& conn) -> Status {
    db::Transaction tx = TRY(conn.begin());
    if (const auto match = TRY(text_match(request.query))) {
      TRY(text_page(conn, request, *match, page));
      return tx.commit();
    }
    const FolderLookup lookup = TRY(folder_lookup(conn, request.query));
    const SearchStatement rows = build_page(request, lookup);
    page.rows = photos_of(TRY(conn.query(rows.sql, rows.params)));
    // A first page that holds every hit has counted them already: a
    // selective search scans the table once.
    if (!request.after && static_cast<std::int64_t>(page.rows.size()) <= request.page_size) {
      page.total = static_cast<std::int64_t>(page.rows.size());
    } else {
      const SearchStatement count = build_count(request.query, lookup);
      const auto counted = TRY(conn.query_row(count.sql, count.params));
      page.total = counted ? counted->int_at(0).value_or(0) : 0;
    }
    return tx.commit();
  }));
  if (static_cast<std::int64_t>(page.rows.size()) > request.page_size) {
    page.rows.pop_back();
    page.next = cursor_of(page.rows.back());
  }
  // A page of files that are all gone still ends at its cursor: the next
  // page goes on from there.
  std::erase_if(page.rows, [](const IndexedPhoto& p) { return !is_regular_file(p.file_path); });
  return page;
}

SearchPageView view_of(const SearchPage& page) {
  SearchPageView view{.rows = {}, .total = page.total, .total_capped = page.total_capped, .next = page.next};
  for (const auto& r : page.rows) view.rows.push_back(view_of(r));
  return view;
}

}  // namespace tvl::features::search
