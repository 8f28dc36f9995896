/*
 * Turns an IndexQuery into rows: query_index sends a query with words to look for to the full-text
 * functions and any other to the statement from build_search, and search_index then drops hits
 * whose file is gone. Conditions are appended as text while push collects their values, so both
 * must grow in step. photo_at relies on the column order of kSearchSelect.
 */
#include "features/search/search_query.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "contract/features/search/records.h"
#include "features/search/search_text.h"

namespace tvl::features::search {

// The size after appending is the 1-based number SQLite expects: the first value pushed answers 1
// and is written as ?1.
std::size_t push(db::Params& params, db::Value v) {
  params.push_back(std::move(v));
  return params.size();
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> folder_filter(const IndexQuery& q) {
  if (!q.folder || unicode::trim_white_space(*q.folder).empty()) return std::nullopt;
  return folder_prefix(*q.folder);
}

void append_filters(SearchStatement& s, const IndexQuery& q, FolderLookup lookup) {
  if (const auto prefix = folder_filter(q)) {
    // A byte range, not LIKE: "_" or "%" in a folder name, or another case,
    // must not widen the folder. A unary "+" keeps the planner off the index.
    const std::string_view path = lookup == FolderLookup::Index ? "file_path" : "+file_path";
    // Pushed in its own statement because the evaluation order of call arguments is unspecified;
    // with no earlier parameters the lower bound is ?1 and the upper ?2.
    const std::size_t from = push(s.params, *prefix);
    s.sql += fmt::format(" AND {0} > ?{1} AND {0} < ?{2}", path, from, push(s.params, range_upper(*prefix)));
  }
  if (q.date_from) s.sql += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", push(s.params, *q.date_from));
  if (q.date_to) s.sql += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", push(s.params, *q.date_to));
}

SearchStatement build_search(const IndexQuery& q) {
  SearchStatement s{std::string(kSearchSelect), {}};
  append_filters(s, q);
  // An absent limit gives 2000 rows, and 50000 is cut to 10000.
  const std::int64_t limit = q.limit ? std::min<std::int64_t>(*q.limit, kMaxLimit) : kDefaultLimit;
  s.sql += fmt::format(" ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?{}", push(s.params, limit));
  return s;
}

IndexedPhoto photo_at(const db::Row& r, std::size_t first) {
  IndexedPhoto p;
  p.file_path = r.text_at(first).value_or("");
  p.mtime = r.int_at(first + 1).value_or(0);
  p.file_size = r.int_at(first + 2).value_or(0);
  p.capture_at = r.int_at(first + 3);
  // The texts follow the four fixed columns: with `first` at 1, after a leading id, they start at
  // column 5.
  for (std::size_t i = 0; i < p.text.raw.size(); ++i) p.text.raw[i] = r.text_at(first + 4 + i);
  return p;
}

std::vector<IndexedPhoto> photos_of(const std::vector<db::Row>& rows) {
  std::vector<IndexedPhoto> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(photo_at(r, 0));
  return out;
}

Result<std::vector<IndexedPhoto>> query_index(db::Connection& conn, const IndexQuery& query) {
  // A text without a letter or digit, such as "--", yields no expression and falls through to the
  // plain statement.
  if (const auto match = TRY(text_match(query))) {
    const std::int64_t limit = query.limit ? std::min<std::int64_t>(*query.limit, kMaxLimit) : kDefaultLimit;
    const TextScope scope = TRY(text_scope(conn, query));
    return text_rows(conn, query, *match, scope, std::nullopt, static_cast<std::size_t>(limit));
  }
  const SearchStatement s = build_search(query);
  return photos_of(TRY(conn.query(s.sql, s.params)));
}

Result<std::vector<IndexedPhoto>> search_index(db::DbPool& pool, const IndexQuery& query) {
  // The lock is released before any file is examined: a slow drive must not
  // hold the database.
  auto hits = TRY(pool.read([&](db::Connection& conn) { return query_index(conn, query); }));
  // The limit was applied before this, so fewer rows than the limit can remain even when more
  // match.
  std::erase_if(hits, [](const IndexedPhoto& p) { return !is_regular_file(p.file_path); });
  return hits;
}

}  // namespace tvl::features::search
