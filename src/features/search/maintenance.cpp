/*
 * Reports on the photo index and tidies it in small steps. index_status, set_preserved_names and
 * preserved_names work on a connection the caller already holds, while verify_paths takes the pool
 * because it examines files and folders first and needs the database only for the final delete.
 * Folder queries share one pattern: a byte range built from folder_prefix and range_upper narrows
 * the rows in SQL, then a path test in memory decides.
 */
#include "features/search/maintenance.h"

#include <sys/stat.h>

#include <map>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/search/records.h"
#include "features/search/index_rules.h"
#include "features/search/index_store.h"
#include "imaging/file_kind.h"
#include "platform/folder_probe.h"
#include "processing/scan/scan.h"

namespace tvl::features::search {
namespace {

// "/a/b.jpg" gives "/a", "/b.jpg" gives "/" and "b.jpg" gives an empty text, which verify_paths
// takes as having no folder to ask.
std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Result<IndexStatus> index_status(db::Connection& conn) {
  // The newest indexing comes first; roots still carrying the 1970 placeholder time sort behind
  // those with a real one.
  const auto rows = TRY(conn.query(
      "SELECT root_path, last_indexed_at, photo_count FROM photo_index_roots ORDER BY last_indexed_at DESC"));
  const auto paths_from = [](const std::vector<db::Row>& found) {
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& r : found) out.push_back(r.text_at(0).value_or(""));
    return out;
  };
  IndexStatus status;
  for (const auto& r : rows) {
    // A root counts the rows under it now: the count stored at its last
    // indexing misses what ingests and writes added since, and a promoted
    // root was never indexed at all.
    const std::string root = r.text_at(0).value_or("");
    const std::string prefix = folder_prefix(root);
    std::vector<std::string> under;
    for (auto& p :
         paths_from(TRY(conn.query("SELECT file_path FROM photo_index WHERE file_path >= ?1 AND file_path < ?2",
                                   {prefix, range_upper(prefix)})))) {
      if (lies_under(p, prefix)) under.push_back(std::move(p));
    }
    // photo_count is the plain number of rows, while photos is what imaging::photo_count makes of
    // the same paths, so the two may differ.
    status.roots.push_back({.root_path = root,
                            .last_indexed_at = r.text_at(1).value_or(""),
                            .photo_count = static_cast<std::int64_t>(under.size()),
                            .photos = static_cast<std::int64_t>(imaging::photo_count(under))});
  }
  // Counted over the whole table, not summed from the roots: nested roots would count a row twice,
  // and a row outside every root would be missed.
  const auto total = TRY(conn.query_row("SELECT COUNT(*) FROM photo_index"));
  status.total_photos = total ? total->int_at(0).value_or(0) : 0;
  status.photos =
      static_cast<std::int64_t>(imaging::photo_count(paths_from(TRY(conn.query("SELECT file_path FROM photo_index")))));
  return status;
}

std::vector<std::string> verify_paths(db::DbPool& pool, const std::vector<std::string>& paths,
                                      std::chrono::milliseconds probe_limit) {
  auto [kept, missing] = processing::scan::split_missing(paths);
  std::map<std::string, bool> answers;
  std::vector<std::string> prune;
  for (const auto& path : missing) {
    const std::string folder = parent_folder(path);
    if (folder.empty()) {
      prune.push_back(path);
      continue;
    }
    // Remembers both answers, so a folder that does not respond costs one wait. With 300 missing
    // files in 2 such folders and the 2000 ms limit, that is about 4 seconds instead of 600.
    auto it = answers.find(folder);
    if (it == answers.end()) it = answers.emplace(folder, platform::folder_exists_within(folder, probe_limit)).first;
    if (it->second) prune.push_back(path);
  }
  if (!prune.empty()) {
    auto deleted = pool.write([&](db::Connection& conn) { return delete_paths(conn, prune); });
    if (deleted) {
      logging::info(kTarget, "index: pruned {} row(s) whose file is gone", *deleted);
    } else {
      logging::warn(kTarget, "index: pruning {} row(s) whose file is gone failed: {}", prune.size(),
                    deleted.error().full());
    }
  }
  return kept;
}

Result<std::int64_t> set_preserved_names(db::Connection& conn, const std::vector<PreservedNameRow>& rows) {
  if (rows.empty()) return 0;
  std::int64_t changed = 0;
  db::Transaction tx = TRY(conn.begin());
  for (const auto& row : rows) {
    // An update never inserts, so a path without a row adds 0 to the answer. A path sent twice
    // keeps the later name. capture_at is not written.
    changed += TRY(conn.execute("UPDATE photo_index SET preserved_name_lc = ?2 WHERE file_path = ?1",
                                {row.file_path, row.preserved_name_lc.value_or("")}));
  }
  // A TRY that fails above leaves before this commit, and the updates made so far are given up
  // together.
  TRY(tx.commit());
  return changed;
}

Result<std::vector<PreservedNameRow>> preserved_names(db::Connection& conn, const std::string& folder, bool recursive) {
  const std::string lower = folder_prefix(folder);
  const auto rows = TRY(conn.query(
      "SELECT file_path, preserved_name_lc, capture_at FROM photo_index WHERE file_path >= ?1 AND file_path < ?2",
      {lower, range_upper(lower)}));
  std::vector<PreservedNameRow> out;
  for (const auto& r : rows) {
    auto path = r.text_at(0);
    if (!path) continue;
    // The range always spans the whole subtree; `recursive` only chooses which of the rows read
    // are passed on.
    if (!(recursive ? lies_under(*path, lower) : lies_directly_in(*path, lower))) continue;
    out.push_back(PreservedNameRow{std::move(*path), r.text_at(1), r.int_at(2)});
  }
  return out;
}

}  // namespace tvl::features::search
