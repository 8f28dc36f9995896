// Shared pieces of the catalog family: the task guard and its progress
// event, content hashing, file times, relative paths, the missing-path
// test, the derivative store and its renders, and the volume layer as the
// catalog sees it. Shared by the catalog family and the catalog
// derivatives family built on it.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "base/runtime.h"
#include "db/pool.h"
#include "exif/catalog_read.h"
#include "features/catalog/catalog_store.h"
#include "platform/atomic_file.h"

namespace tvl::commands::catalog {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::catalog";
inline constexpr std::string_view kTaskBusy = "A catalog task is already running — watch the tasks tray.";
inline constexpr std::string_view kIngestBusy = "A catalog ingest is already running — watch the tasks tray.";

// Closes a folder listing held by a unique_ptr.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The process-wide guard of the long catalog tasks.
extern std::atomic<bool> CATALOG_RUNNING;
extern std::atomic<bool> CATALOG_CANCEL;

// Holds the guard for one task: taken in the constructor (check taken()),
// the cancel flag cleared on success, released on destruction.
class TaskGuard {
 public:
  TaskGuard();
  ~TaskGuard();
  TaskGuard(const TaskGuard&) = delete;
  TaskGuard& operator=(const TaskGuard&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};

inline bool cancel_requested() { return CATALOG_CANCEL.load(); }

// Runs `fn` (answering Result<Json>) on the blocking pool and waits: a task
// that dies becomes "<name> task join: ...", a failure answers its
// outermost message alone.
template <typename F>
std::invoke_result_t<F> blocking(std::string name, F fn) {
  auto joined = Runtime::global().spawn_blocking(std::move(name), std::move(fn)).join();
  if (!joined) return std::move(joined).error();
  auto inner = std::move(joined).value();
  if (!inner) return Error(inner.error().message());
  return inner;
}

// Sends "catalog-ingest-progress" {phase, done, total, current}; never fails.
void emit_progress(AppHandle& app, std::string_view phase, std::uint64_t done, std::uint64_t total,
                   std::string_view current);

// SHA-256 of the whole file in 1 MiB reads, 64 lower-case hex digits.
// Errors: "open {path}" or "read", each over the system's text.
Result<std::string> content_hash(const std::filesystem::path& path);

// Whole seconds of the modification time (following links); nothing when
// unreadable or before 1970.
std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& path);

// `path` relative to `mount` component by component, keeping the path's own
// text; the whole path when it does not lie under the mount.
std::string relative_to_mount(std::string_view mount, std::string_view path);
bool lies_under(std::string_view mount, std::string_view path);

// True only when the entry itself (links not followed) is not there:
// ENOENT or ENOTDIR.
bool path_is_missing(const std::filesystem::path& path);

// A regular file (not a folder, not a link).
bool is_plain_file(const std::filesystem::path& path);

// Worker threads of the ingest: processors minus 2, within 2 and 8 (4 unknown).
std::size_t ingest_worker_count();

// The ExifTool program, or nothing.
std::optional<std::string> exiftool_program();

struct PreviewSettings {
  std::uint32_t dim = 2048;
  int quality = 80;
};
// catalog_preview_dim within 1024..4096 (2048 when unreadable) and
// catalog_preview_quality within 60..95 (80 when unreadable).
PreviewSettings preview_settings(db::DbPool& pool);
PreviewSettings preview_settings_from(const std::optional<std::string>& dim, const std::optional<std::string>& quality);

inline constexpr std::uint32_t kThumbDim = 512;
inline constexpr int kThumbQuality = 80;

// The store's folder for a content hash (created when missing).
Result<std::filesystem::path> derivative_dir_for(const std::filesystem::path& store, std::string_view hash);
std::filesystem::path preview_file(const std::filesystem::path& store, std::string_view hash);
std::filesystem::path thumb_file(const std::filesystem::path& store, std::string_view hash);

// Deletes `<hash>-p.jpg` and `<hash>-t.jpg` of each hash inside `store`
// (never a stored path, which a store move or a restore may have changed);
// answers how many files were deleted.
std::uint64_t delete_derivative_files(const std::filesystem::path& store, const std::vector<std::string>& hashes);

struct DerivativeRequest {
  std::filesystem::path target;
  std::uint32_t long_edge = 0;
  int quality = 80;
  // Unsynced for a writer that flushes many files at once before its rows
  // name them.
  platform::Durability durability = platform::Durability::Synced;
};
// Renders the requested files from one decode of `source` (or of `alt`, a
// stored preview, when only the thumbnail is asked for); answers the
// decoded picture's upright size.
Result<std::pair<std::uint32_t, std::uint32_t>> render_derivatives(const std::filesystem::path& source,
                                                                   const std::optional<std::string>& exiftool,
                                                                   const std::optional<DerivativeRequest>& preview,
                                                                   const std::optional<DerivativeRequest>& thumb,
                                                                   const std::optional<std::filesystem::path>& alt);

// The thirteen columns from a metadata record.
db::catalog::MetaColumns meta_columns(const exif::read::CatalogMeta& meta);

// --- Volumes as the catalog sees them -----------------------------------
struct VolumeInfo {
  std::string volume_uuid;
  std::string label;
  std::string mount_path;
  std::optional<std::int64_t> total_bytes;
};

// The mount point holding `path` (the longest that contains it); "/" when
// the mounts cannot be read.
std::string volume_root_of(std::string_view path);
// The identity of the volume mounted at `root`: "win:"/"uuid:" from the
// volume layer, else "path:" + root.
VolumeInfo volume_info(std::string_view root);
// The device-based identity at a mount path, cached by (mount path, device)
// so that two cards mounted one after the other at the same place are never
// confused; nothing for a path-based identity.
std::optional<std::string> volume_info_cached(std::string_view mount_path);
// The same without the cache: what is mounted there now.
std::optional<std::string> volume_identity_now(std::string_view mount_path);
// Mount points of real (not pseudo) file systems.
std::vector<std::string> mounted_volumes();
// Re-points offline volumes at the mount point where their identity now is.
Result<bool> reconcile_volumes(db::DbPool& pool);
// Devices a walk of `root` never enters: pseudo file systems (/proc, /sys,
// ...) and the system's own trees, unless the root lies inside one.
std::vector<dev_t> walk_barriers(std::string_view root);

}  // namespace tvl::commands::catalog
