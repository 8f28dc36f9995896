// The backup writer: one dated folder with a snapshot of the live database
// taken by VACUUM INTO under the writer's lock, copies of the two headshot
// folders (shared with the previous backup on that drive where unchanged),
// optionally the shared previews mirror beside it, and the manifest with
// every file's size and SHA-256, written last and atomically once all else
// is synced, so that a folder without it is an unfinished backup. A failure
// after the folder exists deletes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/features/backup/records.h"
#include "db/pool.h"

namespace tvl::features::backup {

// The live database with its journal: what a snapshot may need.
std::uint64_t database_bytes(const std::filesystem::path& data_dir);

// Blocking. Neither takes nor clears the catalog task flags; only the
// previews step reacts to a cancel request. Errors carry context chains.
Result<BackupResult> write_backup(AppHandle& app, db::DbPool& pool, const std::filesystem::path& data_dir,
                                  const std::filesystem::path& dest, bool include_previews);

}  // namespace tvl::features::backup
