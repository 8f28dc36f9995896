#include "features/browse/browse_cache.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/file_changes.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/process_end.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/browse/records.h"

namespace tvl::commands::browse_thumbs {
namespace {

namespace fs = std::filesystem;
using db::BrowseCacheRow;

// Cache files made before this start belong to no render still running.
const std::chrono::system_clock::time_point kProgramStart = std::chrono::system_clock::now();
// Past this, a cache file no row names is a leftover even from this run:
// far longer than a render takes between writing its file and its row, and
// than the retire delay of an old name.
constexpr std::chrono::minutes kUnnamedGrace{5};

// Old names of re-keyed renders waiting for their deletion. Never
// destroyed: the program's end reaches it from an exit handler.
Guarded<std::set<fs::path>>& retiring() {
  static auto* files = new Guarded<std::set<fs::path>>();
  return *files;
}

// Unlinks those of `files` that still wait (the end of the program may have
// taken them already).
void retire_now(const std::vector<fs::path>& files) {
  std::vector<fs::path> due;
  retiring().with_locked([&](std::set<fs::path>& waiting) {
    for (const auto& file : files) {
      if (waiting.erase(file) > 0) due.push_back(file);
    }
  });
  for (const auto& file : due) ::unlink(file.c_str());
}

// Guards no data: one reclaim at a time, so two never weigh and delete the
// same cache files.
std::mutex& reclaim_order() {
  static std::mutex order;
  return order;
}

// The cache file's size when it can be read, then the file removed; a
// missing file is fine.
std::uint64_t delete_cache_file(const fs::path& file) {
  struct stat st {};
  std::uint64_t size = 0;
  if (::stat(file.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
  ::unlink(file.c_str());
  return size;
}

bool is_empty_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return !ec && it == fs::directory_iterator();
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void emit_invalidated(AppHandle& app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  try {
    app.emit(contract::events::kBrowseThumbsInvalidated, to_json(browse::BrowseThumbsInvalidated{.paths = paths}));
  } catch (...) {
    // The interface refetches on its next request anyway.
  }
}

bool is_mount_base(const fs::path& folder) {
  const fs::path normal = folder.lexically_normal();
  if (normal == "/media" || normal == "/mnt" || normal == "/run/media") return true;
  const fs::path parent = normal.parent_path();
  return parent == "/media" || parent == "/run/media";
}

namespace {

// Whether `path` lies where desktops and users mount removable volumes.
bool under_mount_base(const fs::path& path) {
  for (fs::path p = path.lexically_normal(); p != p.root_path() && !p.empty(); p = p.parent_path()) {
    if (is_mount_base(p) && p != path) return true;
  }
  return false;
}

// `folder` is a mount base or lies above one ("/", "/run").
bool at_or_above_mount_base(const fs::path& folder) {
  const std::string text = folder.lexically_normal().string();
  if (text == "/" || text == "/run") return true;
  return is_mount_base(folder);
}

}  // namespace

Verdict row_verdict(const BrowseCacheRow& row) {
  struct stat st {};
  if (::stat(row.file_path.c_str(), &st) == 0) {
    const bool same = processing::thumbnails::mtime_ms_of(st) == row.mtime_ms &&
                      static_cast<std::int64_t>(st.st_size) == row.file_size;
    return same ? Verdict::Current : Verdict::Superseded;
  }
  if (errno != ENOENT) return Verdict::Offline;
  fs::path ancestor = fs::path(row.file_path).parent_path();
  if (ancestor.empty() || ancestor.is_relative()) return Verdict::Offline;
  // The nearest existing folder above the file; links are not followed on
  // the way up.
  while (true) {
    if (::lstat(ancestor.c_str(), &st) == 0) break;
    if (errno != ENOENT || ancestor == ancestor.root_path()) return Verdict::Offline;
    ancestor = ancestor.parent_path();
  }
  std::error_code ec;
  const fs::path real = fs::canonical(ancestor, ec);
  if (ec || !fs::is_directory(real, ec)) return Verdict::Offline;
  // On Linux "/" is always there: what tells a deleted folder from an
  // unplugged card is where the missing part would be mounted.
  if (is_empty_folder(real)) return Verdict::Offline;
  if (under_mount_base(row.file_path) && at_or_above_mount_base(real)) return Verdict::Offline;
  return Verdict::Gone;
}

void reclaim_rows(ReclaimReport& report, const fs::path& cache_dir, db::DbPool& pool,
                  const std::vector<BrowseCacheRow>& rows, std::vector<std::string>& invalidated) {
  std::vector<std::string> doomed;
  std::unordered_map<std::string, bool> folder_exists;
  for (const auto& row : rows) {
    const Verdict verdict = row_verdict(row);
    if (verdict == Verdict::Current) continue;
    if (verdict == Verdict::Offline) {
      ++report.skipped_offline;
      continue;
    }
    report.bytes_freed += delete_cache_file(cache_dir / row.sub_dir / row.cache_key);
    doomed.push_back(row.cache_key);
    if (verdict == Verdict::Superseded) {
      ++report.superseded;
      invalidated.push_back(row.file_path);
      continue;
    }
    ++report.gone;
    const std::string parent = fs::path(row.file_path).parent_path().string();
    auto [it, fresh] = folder_exists.try_emplace(parent, false);
    if (fresh) it->second = is_folder(parent);
    if (it->second) invalidated.push_back(row.file_path);
  }
  auto deleted = db::delete_browse_cache_rows(pool, doomed);
  if (!deleted) logging::warn(kTarget, "browse cache: reclaim wrote files but not rows: {}", deleted.error().full());
}

Result<ReclaimReport> reclaim_cache(AppHandle& app, db::DbPool& pool) {
  std::lock_guard guard(reclaim_order());
  const fs::path cache_dir = TRY(app_cache_dir());
  auto rows = db::load_browse_cache_rows(pool);
  if (!rows) return Error(fmt::format("reading cache index: {}", rows.error().message()));
  ReclaimReport report;
  std::vector<std::string> invalidated;
  reclaim_rows(report, cache_dir, pool, *rows, invalidated);
  // Files of this run are left to their own upkeep unless they are old
  // enough that no render can still be about to record them.
  remove_unnamed_files(report, cache_dir, *rows,
                       std::max(kProgramStart, std::chrono::system_clock::now() - kUnnamedGrace));
  emit_invalidated(app, invalidated);
  return report;
}

void launch_reclaim(AppHandle& app, db::DbPool& pool) {
  const auto started = std::chrono::steady_clock::now();
  auto report = reclaim_cache(app, pool);
  if (!report) {
    logging::warn(kTarget, "browse cache: launch reclaim failed: {}", report.error().message());
    return;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logging::info(kTarget,
                "browse cache: launch reclaim removed {} superseded + {} gone ({} MB), {} kept for drives not "
                "connected, in {} ms",
                report->superseded, report->gone, report->bytes_freed / 1048576, report->skipped_offline, elapsed);
}

void rekey_after_write(AppHandle& app, db::DbPool& pool, const std::vector<FileStamp>& stamps) {
  if (stamps.empty()) return;
  auto cache_dir = app_cache_dir();
  if (!cache_dir) return;
  std::vector<std::string> paths;
  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> stamped;
  for (const auto& s : stamps) {
    paths.push_back(s.path);
    stamped[s.path] = {s.mtime_ms, s.size};
  }
  auto rows = db::browse_cache_rows_for_paths(pool, paths);
  if (!rows) {
    logging::warn(kTarget, "browse cache: rekey lookup failed: {}", rows.error().full());
    return;
  }
  if (rows->empty()) return;
  std::vector<std::string> doomed;
  std::vector<std::string> invalidated;
  std::vector<fs::path> retire;
  std::vector<BrowseCacheRow> stale;
  std::size_t rekeyed = 0;
  for (const auto& row : *rows) {
    auto key = processing::thumbnails::thumb_cache_key(row.file_path, static_cast<std::uint32_t>(row.max_dim));
    if (!key || key->text == row.cache_key) continue;
    const auto& [mtime_ms, size] = stamped[row.file_path];
    if (row.mtime_ms != mtime_ms || static_cast<std::uint64_t>(row.file_size) != size) {
      logging::info(kTarget,
                    "browse cache: {} has a row from a previous file at that path (row {}@{}b, before {}@{}b) — "
                    "reclaiming instead of re-keying",
                    row.file_path, row.mtime_ms, row.file_size, mtime_ms, size);
      stale.push_back(row);
      continue;
    }
    const fs::path old_file = *cache_dir / row.sub_dir / row.cache_key;
    const fs::path new_file = *cache_dir / row.sub_dir / key->text;
    doomed.push_back(row.cache_key);
    invalidated.push_back(row.file_path);
    if (::link(old_file.c_str(), new_file.c_str()) != 0 && errno != EEXIST) continue;
    retire.push_back(old_file);
    auto recorded = db::record_browse_cache_row(pool, {key->text, row.sub_dir, row.file_path, key->mtime_ms,
                                                       static_cast<std::int64_t>(key->file_size), row.max_dim});
    if (!recorded) logging::warn(kTarget, "browse cache: rekey record {}: {}", row.file_path, recorded.error().full());
    ++rekeyed;
  }
  auto deleted = db::delete_browse_cache_rows(pool, doomed);
  if (!deleted) logging::warn(kTarget, "browse cache: rekey moved files but not rows: {}", deleted.error().full());
  if (rekeyed > 0) logging::info(kTarget, "browse cache: re-keyed {} thumbnail(s) after metadata write", rekeyed);
  if (!stale.empty()) {
    ReclaimReport report;
    reclaim_rows(report, *cache_dir, pool, stale, invalidated);
    logging::info(kTarget, "browse cache: reclaimed {} row(s) left by previous files at re-keyed paths ({} KB)",
                  report.superseded + report.gone, report.bytes_freed / 1024);
  }
  emit_invalidated(app, invalidated);
  spawn_retire(std::move(retire));
}

void subscribe_rekey(AppHandle& app, db::DbPool& pool, TaskSet& tasks) {
  file_changes::subscribe("commands::browse_thumbs", [&app, &pool, &tasks](const std::string& path) {
    // Posted on the writer's thread: the lookup and the links run on the
    // blocking pool instead. A stopped set (the program is quitting) starts
    // none: the next start's reclaim sweeps what was not re-keyed.
    tasks.spawn_blocking("browse cache rekey", [&app, &pool, path](const std::stop_token&) {
      auto rows = db::browse_cache_rows_for_paths(pool, {path});
      if (!rows || rows->empty()) return;
      std::vector<FileStamp> stamps;
      for (const auto& row : *rows) {
        stamps.push_back({row.file_path, row.mtime_ms, static_cast<std::uint64_t>(row.file_size)});
      }
      rekey_after_write(app, pool, stamps);
    });
  });
}

void spawn_retire(std::vector<fs::path> files, std::chrono::seconds delay) {
  if (files.empty()) return;
  static std::once_flag hooked;
  std::call_once(hooked, [] { at_process_end(finish_retires); });
  retiring().with_locked([&](std::set<fs::path>& waiting) { waiting.insert(files.begin(), files.end()); });
  // The unlinks are file work: the timer hands them to the blocking pool.
  Runtime::global().spawn_after("browse cache retire", delay, [files = std::move(files)]() mutable {
    Runtime::global().post_blocking([files = std::move(files)] { retire_now(files); });
  });
}

void finish_retires() {
  std::set<fs::path> due;
  retiring().with_locked([&](std::set<fs::path>& waiting) { due.swap(waiting); });
  for (const auto& file : due) ::unlink(file.c_str());
}

std::vector<CacheFile> list_cache_files(const fs::path& cache_dir) {
  std::vector<CacheFile> files;
  for (std::string_view sub : {processing::thumbnails::kThumbsDir, processing::thumbnails::kPreviewsDir}) {
    std::error_code ec;
    fs::directory_iterator it(cache_dir / sub, ec);
    if (ec) continue;
    for (const auto& entry : it) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
      const auto changed =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
      files.push_back({text::to_utf8_lossy(entry.path().filename().string()), entry.path(),
                       static_cast<std::uint64_t>(st.st_size), changed});
    }
  }
  return files;
}

void remove_unnamed_files(ReclaimReport& report, const fs::path& cache_dir, const std::vector<BrowseCacheRow>& rows,
                          std::chrono::system_clock::time_point changed_before) {
  std::unordered_set<std::string> named;
  for (const auto& row : rows) named.insert(row.cache_key);
  const auto waiting = retiring().with_locked([](const std::set<fs::path>& files) { return files; });
  std::int64_t removed = 0;
  for (const auto& file : list_cache_files(cache_dir)) {
    if (named.contains(file.name) || file.changed >= changed_before || waiting.contains(file.path)) continue;
    if (::unlink(file.path.c_str()) != 0) continue;
    report.bytes_freed += static_cast<std::int64_t>(file.size);
    ++removed;
  }
  report.superseded += removed;
  if (removed > 0) logging::info(kTarget, "browse cache: removed {} file(s) that no row names", removed);
}

}  // namespace tvl::commands::browse_thumbs
