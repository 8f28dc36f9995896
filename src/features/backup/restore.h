// The data folder's side of a restore: what a backup would hold and which
// staged restore and pre-restore copies are there, their removal, and the
// staging of a backup (its database checked against this program's schema,
// every file it lists checked against its size and SHA-256 while it is
// copied under the staging names, its stored paths rewritten for this
// machine and held inside the folders they belong to, the paths the user
// would have to choose again cleared) for the swap at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/features/backup/records.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::platform {
class PathPolicy;
}

namespace tvl::features::backup {

// Set in a staged database whose companion server was on: the restore
// switched it off, and the interface tells the user at the next start.
inline constexpr std::string_view kSyncOffNotice = settings::keys::kCatalogSyncRestoreNotice.key;

// A set-aside copy of the start-up swap: one of the four names followed by
// ".pre-restore-" and digits (the database's copy may carry its journal
// suffix "-wal" or "-shm").
bool is_pre_restore_name(std::string_view name);

// With the pool, the database's size is that of its pages in use, the size
// its backup snapshot takes.
BackupInfo backup_info(const std::filesystem::path& data_dir, db::DbPool* pool = nullptr);
// Bytes freed; "removing {}" when a deletion fails.
Result<std::int64_t> discard_pre_restore(const std::filesystem::path& data_dir);
// Deletes the staged database, its journal files and the staged folders;
// never fails.
void discard_staged_restore(const std::filesystem::path& data_dir);

// Blocking; the folder copies stop on the catalog cancel flag. The live
// database and folders are never touched. `paths` holds this run's choices
// (null: none), which decide the stored paths kept.
Result<RestoreStageResult> stage_restore(AppHandle& app, const std::filesystem::path& data_dir,
                                         const std::filesystem::path& backup_path,
                                         const platform::PathPolicy* paths = nullptr);

}  // namespace tvl::features::backup
