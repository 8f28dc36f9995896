// The preview store as a whole: where it is and what it holds, how many
// previews match the settings, the size estimate of a folder's previews from
// rendered samples, the regeneration run and the move of the store to
// another folder. Blocking functions; the move runs under the catalog task
// guard its command holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/features/catalog_derivatives/records.h"
#include "db/pool.h"

namespace tvl::features::catalog_derivatives {

Result<PreviewStoreInfo> store_info(db::DbPool& pool);
Result<PreviewStats> preview_stats(db::DbPool& pool);

// The sample positions: every ⌊groups / 24⌋-th group (at least every one),
// at most 24.
std::vector<std::size_t> sample_positions(std::size_t groups);

// Samples are rendered into a fresh private folder (mkdtemp) that is
// removed before the answer.
Result<PreviewEstimate> estimate_previews(AppHandle& app, db::DbPool& pool, const std::string& root);

Result<RegenerateSummary> regenerate_previews(AppHandle& app, db::DbPool& pool, bool force);

// Copies and verifies every file of the store into the empty folder `dest`,
// switches the rows and the setting in one transaction, then deletes from
// the old folder exactly the files it copied and the folders left empty,
// so nothing written there that was not copied is lost.
Result<MoveStoreSummary> move_store(AppHandle& app, db::DbPool& pool, const std::filesystem::path& dest);

}  // namespace tvl::features::catalog_derivatives
