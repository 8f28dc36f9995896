/*
 * All SQL for the photo index rows and for the table of indexed roots. Each function works on a
 * connection the caller already holds, and those that must change several rows as one open their
 * own transaction on it. Long path lists are split into groups to bound the parameters of a
 * statement. Folder lookups turn the folder into a range of path texts with folder_prefix and
 * range_upper.
 */
#include "features/search/index_store.h"

#include <algorithm>

#include "base/unicode.h"

namespace tvl::features::search {
namespace {

// The plain "?" marks are filled by position, so the column list here and the order in which
// upsert_row adds its values must change together. On a known path every other column is
// overwritten, so a tag removed from the file also disappears from its row.
constexpr std::string_view kUpsert =
    "INSERT INTO photo_index (file_path, mtime, file_size, capture_at, persons_lc, keywords_lc, title_lc, "
    "headline_lc, description_lc, persons, keywords, title, headline, description, preserved_name_lc, mtime_ns, "
    "ctime_ns, indexed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(file_path) DO UPDATE SET mtime = excluded.mtime, file_size = excluded.file_size, "
    "mtime_ns = excluded.mtime_ns, ctime_ns = excluded.ctime_ns, "
    "capture_at = excluded.capture_at, persons_lc = excluded.persons_lc, keywords_lc = excluded.keywords_lc, "
    "title_lc = excluded.title_lc, headline_lc = excluded.headline_lc, description_lc = excluded.description_lc, "
    "persons = excluded.persons, keywords = excluded.keywords, title = excluded.title, "
    "headline = excluded.headline, description = excluded.description, "
    "preserved_name_lc = excluded.preserved_name_lc, indexed_at = CURRENT_TIMESTAMP";

std::string placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += i == 0 ? "?" : ",?";
  return s;
}

// Runs fn(group) for consecutive groups of at most kPathsPerStatement paths.
template <typename F>
Status for_each_group(const std::vector<std::string>& paths, F&& fn) {
  // 1200 paths give groups of 500, 500 and 200. An empty list never calls fn, so no statement is
  // built with an empty IN ().
  for (std::size_t at = 0; at < paths.size(); at += kPathsPerStatement) {
    const std::size_t end = std::min(paths.size(), at + kPathsPerStatement);
    db::Params group(paths.begin() + static_cast<std::ptrdiff_t>(at), paths.begin() + static_cast<std::ptrdiff_t>(end));
    TRY(fn(group));
  }
  return {};
}

}  // namespace

Status upsert_row(db::Connection& conn, const IndexRow& row) {
  db::Params p = {row.file_path, row.mtime, row.file_size, row.capture_at};
  // Four file values, five lower-cased texts, five texts as read, the former name and two stamps
  // make 17.
  p.reserve(17);
  // An absent tag is stored as NULL in the lower-cased column, which keeps it distinct from a tag
  // that is present but empty.
  for (const auto& v : row.text.raw) p.emplace_back(v ? db::Value(unicode::to_lower(*v)) : db::Value(nullptr));
  for (const auto& v : row.text.raw) p.emplace_back(v);
  p.emplace_back(row.preserved_name_lc);
  p.emplace_back(row.change.mtime_ns);
  p.emplace_back(row.change.ctime_ns);
  TRY(conn.execute(kUpsert, p));
  return {};
}

Status upsert_rows_atomically(db::Connection& conn, const std::vector<IndexRow>& rows) {
  db::Transaction tx = TRY(conn.begin());
  // The first failing row returns before the commit, so the caller gets all rows or an error.
  for (const IndexRow& row : rows) TRY(upsert_row(conn, row));
  return tx.commit();
}

Result<std::unordered_map<std::string, StoredStamp>> stored_stamps(db::Connection& conn,
                                                                   const std::vector<std::string>& paths) {
  std::unordered_map<std::string, StoredStamp> out;
  TRY(for_each_group(paths, [&](const db::Params& group) -> Status {
    auto rows =
        TRY(conn.query("SELECT file_path, mtime, file_size, mtime_ns, ctime_ns FROM photo_index WHERE file_path IN (" +
                           placeholders(group.size()) + ")",
                       group));
    for (const auto& r : rows) {
      auto path = r.text_at(0);
      // The defaults make an incomplete row look stale: a stored time or change time of 0 is never
      // current, and no file has a size of -1. Paths without a row are simply missing from the
      // map.
      if (path)
        out[*path] = {r.int_at(1).value_or(0), r.int_at(2).value_or(-1),
                      ChangeStamp{r.int_at(3).value_or(0), r.int_at(4).value_or(0)}};
    }
    return {};
  }));
  return out;
}

Result<std::int64_t> count_under(db::Connection& conn, std::string_view folder) {
  const std::string lower = folder_prefix(folder);
  // Folder "/a" counts texts after "/a/" and before "/a/" plus U+10FFFF. That takes in subfolders
  // but not "/ab/x.jpg", and the strict lower bound leaves out the prefix itself.
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM photo_index WHERE file_path > ?1 AND file_path < ?2",
                                {lower, range_upper(lower)}));
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<std::vector<std::string>> paths_under(db::Connection& conn, std::string_view folder) {
  const std::string lower = folder_prefix(folder);
  auto rows = TRY(conn.query("SELECT file_path FROM photo_index WHERE file_path >= ?1 AND file_path < ?2",
                             {lower, range_upper(lower)}));
  std::vector<std::string> out;
  // The range here starts at the prefix itself, so lies_under drops a row equal to it and keeps
  // the result in step with count_under.
  for (const auto& r : rows)
    if (auto p = r.text_at(0); p && lies_under(*p, lower)) out.push_back(std::move(*p));
  return out;
}

Result<std::int64_t> delete_paths(db::Connection& conn, const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  std::int64_t deleted = 0;
  // One transaction spans all groups, so a failure in the third group also undoes the first two,
  // and the count is answered only after the commit.
  db::Transaction tx = TRY(conn.begin());
  TRY(for_each_group(paths, [&](const db::Params& group) -> Status {
    deleted +=
        TRY(conn.execute("DELETE FROM photo_index WHERE file_path IN (" + placeholders(group.size()) + ")", group));
    return {};
  }));
  TRY(tx.commit());
  return deleted;
}

Status record_indexed_root(db::Connection& conn, std::string_view root, std::int64_t count) {
  TRY(conn.execute(
      "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) VALUES (?1, CURRENT_TIMESTAMP, ?2) "
      "ON CONFLICT(root_path) DO UPDATE SET last_indexed_at = CURRENT_TIMESTAMP, photo_count = excluded.photo_count",
      {root, count}));
  return {};
}

// Unlike record_indexed_root this never inserts: a root that was removed in the meantime stays
// removed, and the call still succeeds.
Status refresh_root(db::Connection& conn, std::string_view root, std::int64_t count) {
  TRY(conn.execute(
      "UPDATE photo_index_roots SET last_indexed_at = CURRENT_TIMESTAMP, photo_count = ?1 WHERE root_path = ?2",
      {count, root}));
  return {};
}

// A new root starts with the 1970 time and a count of 0 until a run records real values. A root
// already listed keeps its time and count.
Status promote_root(db::Connection& conn, std::string_view root) {
  TRY(conn.execute(
      "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) VALUES (?1, '1970-01-01 00:00:00', 0) "
      "ON CONFLICT(root_path) DO NOTHING",
      {root}));
  return {};
}

Result<std::vector<std::string>> list_roots(db::Connection& conn) {
  auto rows = TRY(conn.query("SELECT root_path FROM photo_index_roots"));
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (auto p = r.text_at(0)) out.push_back(std::move(*p));
  return out;
}

// Removes the root records alone; the photo_index rows below those folders stay until delete_paths
// is called for them.
Status delete_roots(db::Connection& conn, const std::vector<std::string>& roots) {
  db::Transaction tx = TRY(conn.begin());
  for (const auto& root : roots) TRY(conn.execute("DELETE FROM photo_index_roots WHERE root_path = ?1", {root}));
  return tx.commit();
}

}  // namespace tvl::features::search
