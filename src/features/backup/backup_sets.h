// The incremental parts of a backup: what the last complete backup on the
// same drive vouches for, the headshot folders taken over from it (hard
// links to files that have not changed, copies of the rest), and the shared
// previews mirror brought up to date by size, modification time and the
// previews' content keys (their names). Every file a new manifest lists
// gets its digest here, from the copy or from the earlier manifest when the
// file is the one it describes. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "features/backup/backup_files.h"

namespace tvl::features::backup {

// The newest backup folder in a destination whose manifest reads and lists
// its files.
struct PreviousBackup {
  fs::path dir;
  std::map<std::string, FileDigest> files;
  std::map<std::string, FileDigest> mirror_files;
};
std::optional<PreviousBackup> latest_complete_backup(const fs::path& dest);

// Keeps the lists of the manifest just written in `folder`, for the next
// latest_complete_backup to take while that manifest is unchanged.
void remember_backup(const fs::path& folder, const std::vector<ManifestFile>& files,
                     const std::optional<std::vector<ManifestFile>>& mirror_files);

// Drops those lists, as a new start of the program has none (for tests and
// benchmarks of the first backup after a start).
void forget_remembered_backup();

// The manifests of every complete backup in `dest` (unreadable ones are
// left out).
std::vector<BackupManifest> complete_manifests(const fs::path& dest);

struct TreeBackup {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t linked = 0;  // taken over from the previous backup
  std::vector<ManifestFile> listed;
};
// Copies `source` into `folder / rel` (rel "thumbnails" or "ref_thumbs"),
// linking each file whose size and time equal what `previous` lists for the
// same path, when the link can be made on that drive.
Result<TreeBackup> back_up_tree(AppHandle& app, const fs::path& source, const fs::path& folder, const std::string& rel,
                                const PreviousBackup* previous, FolderSyncs& folders);

struct MirrorSyncResult {
  std::uint64_t copied = 0;
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;
  std::uint64_t removed = 0;
  bool cancelled = false;
  std::vector<ManifestFile> listed;  // every store file, as the mirror now holds it
};

// The copies a mirror sync would make, and the mirror files the store no
// longer has.
struct MirrorPlan {
  std::vector<std::string> wanted;  // relative paths of the store's files
  std::vector<std::string> to_copy;
  std::vector<std::string> gone;
  std::map<std::string, FileStamp> in_mirror;  // the mirror's files as found
};
MirrorPlan plan_mirror(const fs::path& store, const fs::path& mirror);

// Where a mirror file replaced by a newer version is kept, relative to the
// mirror, for the backups that list the older one.
std::string replaced_name(const std::string& sha256);

// True when a sync would copy nothing and remove nothing.
bool mirror_up_to_date(const fs::path& store, const fs::path& mirror);

// Makes `mirror` hold every file of `store`: new and changed files copied
// whole with their times. Files gone from the store are deleted unless a
// complete backup in `mirror`'s parent still lists them (that backup
// restores them); a changed file that such a backup lists is first set
// aside under its SHA-256 (replaced_name), where that backup's restore
// finds it. Always cancellable; a cancelled sync removes nothing.
// `plan` is plan_mirror(store, mirror), taken by the caller for its space
// check.
Result<MirrorSyncResult> sync_previews_mirror(AppHandle& app, const fs::path& store, const fs::path& mirror,
                                              const MirrorPlan& plan, const PreviousBackup* previous,
                                              FolderSyncs& folders);

}  // namespace tvl::features::backup
