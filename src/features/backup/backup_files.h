// The file work of catalog backups: the data folder, file listings and
// footprints, the free-space check, the folder copy with progress, the
// incremental previews mirror, and the manifest with its strict reader.
// Blocking functions; the copies read the catalog cancel flag when asked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"

namespace tvl::features::backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupPrefix = "Tarnsvale-Backup-";
inline constexpr std::string_view kPreviewsMirror = "Tarnsvale-Previews";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::uint32_t kManifestFormat = 2;

// A file system error in the one OS error form.
Error fs_error(const std::error_code& ec);

// The roaming application data folder; "resolving app data dir" when the
// known folder cannot be named.
Result<fs::path> app_data_dir();

// Regular files under `folder`, depth first, links never followed; empty
// when the folder is missing, a link or not a folder.
std::vector<fs::path> list_files(const fs::path& folder);
std::vector<std::uint64_t> file_sizes(const fs::path& folder);
struct DirTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
DirTotals dir_totals(const fs::path& folder);

// The allocation unit of the volume of `folder` (its nearest existing
// folder); 4096 when the system reports nothing.
std::uint64_t block_of(const fs::path& folder);
std::uint64_t footprint(std::uint64_t size, std::uint64_t block);
// Size of a regular file; nothing when unreadable.
std::optional<std::uint64_t> size_of(const fs::path& file);

// "1023 MB", "1.5 GB".
std::string human_size(std::uint64_t bytes);

// Fails "not enough space on {} for {}: needs about {}, has {} free" when
// the volume of `path` has less free room than `needed`.
Status ensure_space(const fs::path& path, std::uint64_t needed, std::string_view label);

struct CopyTreeResult {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
};
// Each copy is synced, so a folder later marked complete holds whole files
// after a power loss too.
Result<CopyTreeResult> copy_tree(AppHandle& app, const fs::path& source, const fs::path& target, std::string_view phase,
                                 bool cancellable);

struct MirrorSyncResult {
  std::uint64_t copied = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  bool cancelled = false;
};
// Makes `mirror` equal to `store`: new and changed files (by size and
// modification time) copied with their times, files gone from the store
// deleted. Always cancellable.
Result<MirrorSyncResult> sync_previews_mirror(AppHandle& app, const fs::path& store, const fs::path& mirror);

struct BackupManifest {
  std::uint32_t format = kManifestFormat;
  std::string app_version;
  std::string created_at;
  std::string platform;
  std::string data_dir;
  std::string thumbnails_dir;
  std::string ref_thumbs_dir;
  std::string derivatives_dir;
  bool include_previews = false;
  std::optional<std::string> previews_mirror;
  std::int64_t db_bytes = 0;
  std::uint64_t thumbnail_files = 0;
  std::uint64_t ref_thumb_files = 0;
  std::uint64_t preview_files = 0;
};

// Pretty JSON, two spaces, no line break after the closing brace.
std::string write_manifest(const BackupManifest& m);
// Every member but previews_mirror is required and typed.
Result<BackupManifest> parse_manifest(std::string_view text);

// True when `inner` is `outer` or lies inside it, compared component by
// component on the lexically normal forms.
bool is_within(const fs::path& inner, const fs::path& outer);

// The path's text with invalid UTF-8 replaced.
std::string path_text(const fs::path& p);

// fsync of a file and of its folder; failures are ignored (the copy is
// already whole for readers).
void sync_file(const fs::path& file);

// A real folder (not a link).
bool is_real_dir(const fs::path& p);

}  // namespace tvl::features::backup
