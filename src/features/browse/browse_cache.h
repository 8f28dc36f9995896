// The browse cache on disk and in browse_thumb_cache: its folders, recording
// renders, telling the interface to refetch, and the upkeep that removes
// renders of changed or deleted photos (never of photos on drives that are
// not connected), re-keys renders by hard link after metadata writes and
// deletes the old names a minute later. Blocking; call from blocking-pool
// or background threads. Thread-safe; whole-cache reclaims take turns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/runtime.h"
#include "db/browse_cache_store.h"
#include "db/pool.h"
#include "processing/thumbnails/previews.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::commands::browse_thumbs {

inline constexpr std::string_view kTarget = tvl::processing::thumbnails::kCacheLogTarget;

using tvl::processing::thumbnails::ThumbCacheKey;

using tvl::processing::thumbnails::app_cache_dir;
using tvl::processing::thumbnails::ensure_cache_subdir;
using tvl::processing::thumbnails::record_cache_entry;
// "browse-thumbs-invalidated" {paths}; nothing for an empty list.
void emit_invalidated(AppHandle& app, const std::vector<std::string>& paths);

struct ReclaimReport {
  std::int64_t superseded = 0;
  std::int64_t gone = 0;
  std::int64_t skipped_offline = 0;
  std::int64_t bytes_freed = 0;
};

enum class Verdict { Current, Superseded, Gone, Offline };

// The state of a row's source. A missing file is gone only when the volume
// it lived on is there. On Linux "/" always exists, so the volume counts as
// absent (offline) when the nearest existing folder above the file is empty
// (an unmounted mount point), or when the file lies under a folder that
// volumes are mounted in (/media, /media/<user>, /run/media/<user>, /mnt)
// and nothing below that folder is left. Everything that cannot be checked
// is offline too; offline renders are kept.
Verdict row_verdict(const db::BrowseCacheRow& row);
bool is_mount_base(const std::filesystem::path& folder);

// Deletes the renders of superseded and gone rows and then the rows,
// filling `report`; superseded paths, and gone paths whose folder still
// exists, go to `invalidated`.
void reclaim_rows(ReclaimReport& report, const std::filesystem::path& cache_dir, db::DbPool& pool,
                  const std::vector<db::BrowseCacheRow>& rows, std::vector<std::string>& invalidated);
// The whole-cache reclaim, one at a time in the process.
Result<ReclaimReport> reclaim_cache(AppHandle& app, db::DbPool& pool);
// Body of the "browse-cache-reclaim" thread after its wait.
void launch_reclaim(AppHandle& app, db::DbPool& pool);

// A source file's state just before a metadata write.
struct FileStamp {
  std::string path;
  std::int64_t mtime_ms = 0;
  std::uint64_t size = 0;
};
// Gives the renders of files just written their new keys by hard link and
// replaces their rows; the old names are deleted a minute later.
void rekey_after_write(AppHandle& app, db::DbPool& pool, const std::vector<FileStamp>& stamps);
// Re-keys on every path the file-change notifier reports, with the row's
// own state as the stamp (the notifier carries no earlier state). The
// re-keys run as tasks of `tasks`, so the quit stops and waits for them
// before the catalog closes.
void subscribe_rekey(AppHandle& app, db::DbPool& pool, TaskSet& tasks);
// Deletes the files after `delay` on a thread "browse-cache-retire"; the
// program's end deletes those still waiting at once, so a quick quit leaves
// no old name behind.
void spawn_retire(std::vector<std::filesystem::path> files, std::chrono::seconds delay = std::chrono::seconds(60));
// Deletes every file still waiting for its delay now.
void finish_retires();

// A file directly in one of the two cache folders.
struct CacheFile {
  std::string name;  // as text, unrepresentable bytes replaced
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point changed;  // last status change (a new link counts)
};
// Regular files directly in "browse-thumbs" and "browse-previews"; links
// and folders are left alone, unreadable entries skipped.
std::vector<CacheFile> list_cache_files(const std::filesystem::path& cache_dir);

// Deletes the cache files whose name is no row's cache key, adding them to
// `report` as superseded (they are the old names of re-keyed renders, left
// by a program that ended before deleting them). Only files changed before
// `changed_before` go, and never one still waiting for its retire delay, so
// a render whose row is about to be recorded stays.
void remove_unnamed_files(ReclaimReport& report, const std::filesystem::path& cache_dir,
                          const std::vector<db::BrowseCacheRow>& rows,
                          std::chrono::system_clock::time_point changed_before);

}  // namespace tvl::commands::browse_thumbs
