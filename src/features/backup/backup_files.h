// The file work of catalog backups: the data folder, file listings and
// footprints, the free-space check, the folder copy with progress, and the
// manifest with its strict reader. Blocking functions; the copies read the
// catalog cancel flag when asked.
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
#include "features/backup/backup_copy.h"

namespace tvl::features::backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kBackupPrefix = "Tarnsvale-Backup-";
inline constexpr std::string_view kPreviewsMirror = "Tarnsvale-Previews";
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::uint32_t kManifestFormat = 2;
// A manifest lists every file; a hundred thousand previews stay far below
// this, and a crafted one is held to it.
inline constexpr std::uint64_t kManifestCap = std::uint64_t{64} << 20;

// A file system error in the one OS error form.
Error fs_error(const std::error_code& ec);

// The roaming application data folder; "resolving app data dir" when the
// known folder cannot be named.
Result<fs::path> app_data_dir();

// Regular files under `folder`, depth first, links never followed, the
// temporary siblings of writers left out; empty when the folder is missing,
// a link or not a folder.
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

// "512 bytes", "64 KB", "1.5 MB", "1023 MB", "1.5 GB": real figures for
// small sizes too, since a nearly full drive is where they are read.
std::string human_size(std::uint64_t bytes);

// Fails "not enough space on {} for {}: needs about {}, has {} free" when
// the volume of `path` has less free room than `needed`.
Status ensure_space(const fs::path& path, std::uint64_t needed, std::string_view label);

// The progress step of a copy loop over n files, at file i: every 50th file
// emits {phase, i, n}, or, when `cancellable` and a cancel was asked for,
// emits {phase, n, n} and answers true.
bool cancelled_at(AppHandle& app, std::string_view phase, std::uint64_t i, std::uint64_t n, bool cancellable);

struct CopyTreeResult {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool cancelled = false;
};
// Each copy is whole (copy_whole) and the folders are synced, so a folder
// later marked complete holds whole files after a power loss too.
Result<CopyTreeResult> copy_tree(AppHandle& app, const fs::path& source, const fs::path& target, std::string_view phase,
                                 bool cancellable);

// One file a manifest vouches for, by its path relative to the backup
// folder (or to the previews mirror) and its digest.
struct ManifestFile {
  std::string path;
  FileDigest digest;
};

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
  // Every file of the backup folder (the snapshot, the headshots) and of the
  // mirror that this backup lists; absent from manifests of older versions.
  std::optional<std::vector<ManifestFile>> files;
  std::optional<std::vector<ManifestFile>> mirror_files;
};

// Pretty JSON, two spaces, no line break after the closing brace.
std::string write_manifest(const BackupManifest& m);
// Every member but previews_mirror and the two file lists is required and
// typed; a listed path must be relative, without "." or ".." parts.
Result<BackupManifest> parse_manifest(std::string_view text);
// The same rules on a document already parsed (a writer reading its own
// earlier manifests uses the quicker lenient parser).
Result<BackupManifest> manifest_from_json(const Json& j);

// True when `inner` is `outer` or lies inside it, compared component by
// component on the lexically normal forms.
bool is_within(const fs::path& inner, const fs::path& outer);

// The path's text with invalid UTF-8 replaced.
std::string path_text(const fs::path& p);

// A real folder (not a link).
bool is_real_dir(const fs::path& p);

// A manifest's relative path in plain form: valid UTF-8, no NUL, not
// absolute, no empty, "." or ".." parts.
bool plain_relative(std::string_view rel);
// `rel` joined to `root`, when it is plain_relative.
std::optional<fs::path> inside(const fs::path& root, std::string_view rel);

// 64 lower-case hex digits.
bool is_sha256_hex(std::string_view s);

}  // namespace tvl::features::backup
