// Automatic backup to one bound external drive: the binding (by volume
// identity, the folder relative to the drive's mount root) and its
// settings, the status, the run that decides whether a backup is due, and
// the pruning of old and interrupted backup folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::features::backup {

// How the binding sees the computer's volumes. The system's by default; a
// test registers its own as shared state to stand for an external drive.
struct VolumeLayer {
  // The mount root of a path ("/" for the system disk).
  std::function<std::string(const std::string& path)> root_of;
  // The identity ("path:" when the volume has none) and label at a root.
  std::function<std::pair<std::string, std::string>(const std::string& root)> identity;
  // The mount paths of the connected volumes.
  std::function<std::vector<std::string>()> mounted;
};
const VolumeLayer& system_volumes();

struct AutoBackupConfig {
  bool enabled = false;
  std::optional<std::string> dest_dir;
  bool include_previews = false;
  std::int64_t interval_hours = 24;
  std::int64_t keep = 5;
};

// Reading a setting never fails (an error or an empty text reads as absent).
std::optional<std::string> read_setting(db::DbPool& pool, const settings::TextKey& key);
// A null value removes the row.
Status write_setting(db::DbPool& pool, const settings::TextKey& key, std::optional<std::string_view> value);

// Backup folders directly inside `folder` (real folders named
// "Tarnsvale-Backup-" and more), oldest first.
std::vector<std::filesystem::path> list_backup_dirs(const std::filesystem::path& folder);

std::optional<std::filesystem::path> auto_backup_dest(db::DbPool& pool, const VolumeLayer& volumes);

// The answers, generated from the family's description (records.h includes
// this header for AutoBackupConfig).
struct AutoBackupStatus;
struct AutoBackupRunResult;
AutoBackupStatus auto_backup_status(db::DbPool& pool, const VolumeLayer& volumes);
Result<AutoBackupStatus> auto_backup_configure(db::DbPool& pool, const VolumeLayer& volumes,
                                               const std::filesystem::path& data_dir, const AutoBackupConfig& input);

// Removes the oldest complete backups beyond `keep`, then interrupted ones
// (no manifest) last modified before `now` minus one hour.
std::uint64_t prune_backups(const std::filesystem::path& folder, std::int64_t keep,
                            std::chrono::system_clock::time_point now);

// "size:mtime" of a file, "-" when unreadable.
std::string file_signature(const std::filesystem::path& file);

// The body of auto_backup_run (the caller holds the catalog task guard).
Result<AutoBackupRunResult> run_auto_backup(AppHandle& app, db::DbPool& pool, const VolumeLayer& volumes,
                                            const std::filesystem::path& data_dir, bool force);

// An RFC 3339 time ("2026-12-16T21:40:00+00:00", "…Z", fractions allowed).
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace tvl::features::backup
