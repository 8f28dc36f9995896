/*
 * Brings the photo index back in line with the disk at launch. launch_sweep gathers the pool, the
 * ExifTool path and the home folder for run_launch_sweep, which clears the too-broad roots first,
 * reduces the rest to reachable outermost ones and passes them to sweep_one_root in turn. For a
 * root, the walk comes first, then stale files are read and written, then stored paths the walk
 * did not meet are checked and pruned, and last the root's count is refreshed. The database steps
 * take the write lock one at a time, so it is not held while a folder is walked.
 */
#include "features/search/launch_sweep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "base/logging.h"
#include "exif/exiftool.h"
#include "features/search/index_folder.h"
#include "features/search/index_store.h"
#include "processing/scan/scan.h"

namespace tvl::features::search {
namespace {

// stat follows symbolic links, so a link to a folder counts as one; a failed stat answers false
// whatever the cause.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shortest first (stable), dropping a root equal to or below one accepted
// before it.
std::vector<std::string> outermost(std::vector<std::string> roots) {
  // A folder's path is shorter than any path below it, so sorting by length puts a parent ahead of
  // its children and one pass is enough. From "/p/a/b", "/p/a" and "/p/a", only one "/p/a" is
  // left.
  std::stable_sort(roots.begin(), roots.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::string> accepted;
  for (auto& r : roots) {
    const bool covered = std::any_of(accepted.begin(), accepted.end(),
                                     [&](const std::string& a) { return a == r || nested_under(r, a); });
    if (!covered) accepted.push_back(std::move(r));
  }
  return accepted;
}

// Whether `path` lies under one of the sorted prefixes.
bool covered_by(const std::vector<std::string>& prefixes, const std::string& path) {
  // Looks only at the greatest prefix not above `path`, which is enough because outermost left no
  // prefix inside another. With both "/a/" and "/a/b/" in the list, "/a/c.jpg" would be tested
  // against "/a/b/" alone and wrongly answer false.
  auto it = std::upper_bound(prefixes.begin(), prefixes.end(), path);
  if (it == prefixes.begin()) return false;
  return path.starts_with(*std::prev(it));
}

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

}  // namespace

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

Status drop_too_broad_roots(db::DbPool& pool, const std::optional<std::string>& home, std::size_t page_rows) {
  const auto roots = TRY(pool.write([](db::Connection& conn) { return list_roots(conn); }));
  std::vector<std::string> broad;
  std::vector<std::string> kept;
  for (const auto& r : roots) (is_indexable_root(r, home) ? kept : broad).push_back(r);
  if (broad.empty()) return {};

  // Reducing the kept roots to outermost ones and sorting them are both preconditions of
  // covered_by.
  std::vector<std::string> prefixes;
  for (const auto& k : outermost(kept)) prefixes.push_back(folder_prefix(k));
  std::sort(prefixes.begin(), prefixes.end());

  std::int64_t deleted = 0;
  for (const auto& root : broad) {
    const std::string lower = folder_prefix(root);
    const std::string upper = range_upper(lower);
    std::string cursor = lower;
    // Pages by the last path seen instead of an offset, because the loop deletes rows as it goes
    // and an offset would then skip some. Each page is read and pruned in separate holds of the
    // write lock, letting other writers in between.
    for (;;) {
      const auto page = TRY(pool.write([&](db::Connection& conn) {
        return conn.query(
            "SELECT file_path, preserved_name_lc FROM photo_index WHERE file_path > ?1 AND file_path < ?2 "
            "ORDER BY file_path LIMIT ?3",
            {cursor, upper, static_cast<std::int64_t>(page_rows)});
      }));
      if (page.empty()) break;
      // Moves on past the whole page, kept rows included; otherwise a page with nothing to delete
      // would be read again forever.
      cursor = page.back().text_at(0).value_or(cursor);
      std::vector<std::string> doomed;
      for (const auto& row : page) {
        auto path = row.text_at(0);
        auto preserved = row.text_at(1);
        // Only a name that is present and empty lets a row go. A row with a former name stays,
        // since a new indexing could not be counted on to bring that name back.
        if (path && preserved && preserved->empty() && !covered_by(prefixes, *path)) doomed.push_back(*path);
      }
      deleted += TRY(pool.write([&](db::Connection& conn) { return delete_paths(conn, doomed); }));
      // A short page was the last one: with 2 rows to a page and 3 rows in range, the second page
      // holds 1 and ends the loop.
      if (page.size() < page_rows) break;
    }
  }
  TRY(pool.write([&](db::Connection& conn) { return delete_roots(conn, broad); }));
  logging::info(kTarget, "photo index: dropped {} root(s) too broad to index ({}) and {} row(s) only they covered",
                broad.size(), joined(broad), deleted);
  return {};
}

Result<RootSweepStats> sweep_one_root(db::DbPool& pool, const TagReader& read, const std::string& root) {
  RootSweepStats stats;
  stats.root = root;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return stats;
  // Checked before the walk, so that a root which exists but refuses listing never reaches the
  // comparison that prunes.
  if (auto listable = check_listable(root); !listable) {
    logging::warn(kTarget, "sweep_one_root: {}; keeping its index rows", listable.error().message());
    return stats;
  }
  const std::vector<ListedFile> files =
      listed_files(processing::scan::scan_folder(root, processing::scan::Recursive::Yes));
  stats.files = files.size();
  // Only new or changed files go on to ExifTool; the number left out comes back through
  // stats.skipped.
  const std::vector<ListedFile> work = TRY(stale_files(pool, files, stats.skipped));
  const ChunkTotals totals = write_in_chunks(pool, read, work, "sweep_one_root: ");
  stats.indexed = totals.indexed;
  stats.failed = totals.failed;

  const auto stored = TRY(pool.write([&](db::Connection& conn) { return paths_under(conn, root); }));
  // Candidates are the stored paths minus the walked ones. They are not yet known to be gone, so
  // split_missing checks them again: with a, b and c stored, only a walked and b still on disk, b
  // is kept and c is pruned.
  std::unordered_set<std::string> listed;
  for (const auto& f : files) listed.insert(f.path);
  std::vector<std::string> candidates;
  for (const auto& p : stored)
    if (!listed.contains(p)) candidates.push_back(p);
  auto [kept, missing] = processing::scan::split_missing(candidates);
  if (!kept.empty()) {
    logging::warn(kTarget, "sweep_one_root: {} row(s) under {} missing from the walk but not gone (unreadable?); kept",
                  kept.size(), root);
  }
  if (!missing.empty()) {
    // A card pulled during the walk makes every file look deleted: prune only
    // while the root is still there to vouch for the files it lacks.
    if (!is_directory(root) || !check_listable(root).ok()) {
      logging::warn(kTarget, "sweep_one_root: {} went away during the sweep; keeping its index rows", root);
      return stats;
    }
    logging::info(kTarget, "sweep_one_root: pruning {} stale row(s) under {}", missing.size(), root);
    TRY(pool.write([&](db::Connection& conn) { return delete_paths(conn, missing); }));
  }
  // Runs after the prune so the count matches what is left. Counting and storing share one hold of
  // the lock, so no other pool writer gets between them. A failed update is only logged, as the
  // rows themselves are already in place.
  pool.write([&](db::Connection& conn) {
    const std::int64_t count = count_under(conn, root).value_or(0);
    if (auto st = refresh_root(conn, root, count); !st) {
      logging::warn(kTarget, "sweep_one_root: the count of {} was not stored: {}", root, st.error().full());
    }
  });
  return stats;
}

void run_launch_sweep(db::DbPool* pool, const Result<std::string>& exiftool_path,
                      const std::optional<std::string>& home, std::stop_token stop) {
  if (pool == nullptr) {
    logging::warn(kTarget, "launch_sweep: DbPool not managed yet, skipping");
    return;
  }
  if (!exiftool_path) {
    logging::warn(kTarget, "launch_sweep: ExifTool unavailable, skipping: {}", exiftool_path.error().full());
    return;
  }
  // A failure here does not end the sweep: the roots still listed are tested with
  // is_indexable_root again below.
  if (auto dropped = drop_too_broad_roots(*pool, home); !dropped) {
    logging::warn(kTarget, "launch_sweep: clearing too-broad roots failed: {}", dropped.error().full());
  }
  auto roots = pool->write([](db::Connection& conn) { return list_roots(conn); });
  if (!roots) {
    logging::warn(kTarget, "launch_sweep: failed to list roots: {}", roots.error().full());
    return;
  }
  const std::size_t listed = roots->size();
  if (listed == 0) {
    logging::info(kTarget, "launch_sweep: no promoted roots, nothing to sweep");
    return;
  }
  // Filters before calling outermost. In the other order, an unreachable or too-broad root would
  // first swallow the good roots below it and then be dropped itself, leaving them unswept.
  std::vector<std::string> reachable;
  for (const auto& r : *roots)
    if (is_directory(r) && is_indexable_root(r, home)) reachable.push_back(r);
  const std::vector<std::string> accepted = outermost(std::move(reachable));
  if (accepted.empty()) {
    logging::info(kTarget, "launch_sweep: {} promoted root(s), none currently reachable \u2014 nothing to sweep",
                  listed);
    return;
  }
  logging::info(kTarget, "launch_sweep: starting over {} root(s) (from {} promoted)", accepted.size(), listed);
  const TagReader read = exiftool_reader(*exiftool_path);
  std::uint64_t indexed = 0, skipped = 0, failed = 0;
  for (const auto& root : accepted) {
    if (stop.stop_requested()) {
      logging::info(kTarget, "launch_sweep: stopped before {}; the next launch sweeps it", root);
      return;
    }
    auto stats = sweep_one_root(*pool, read, root);
    // One root's failure does not stop the others. Its counts are left out of the totals, though
    // the closing line still includes it in the number of roots.
    if (!stats) {
      logging::warn(kTarget, "launch_sweep: root {} failed: {}", root, stats.error().full());
      continue;
    }
    indexed += stats->indexed;
    skipped += stats->skipped;
    failed += stats->failed;
  }
  logging::info(kTarget, "launch_sweep: done \u2014 indexed {}, skipped {} unchanged, {} failed across {} root(s)",
                indexed, skipped, failed, accepted.size());
}

// The pool pointer and the ExifTool result are handed on unchecked; run_launch_sweep tests both
// and logs why it skips.
void launch_sweep(const StateRegistry& state, std::stop_token stop) {
  run_launch_sweep(db::DbPool::state(state), exif::exiftool::resolve_exiftool_path(), home_folder(), stop);
}

}  // namespace tvl::features::search
