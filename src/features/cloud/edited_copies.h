// Edited copies for an upload: each selected raster or RAW file with a saved
// crop or adjustments is rendered once as a JPEG into a fresh private
// temporary folder (mkdtemp, 0700) and takes the file's place in the list to
// send. Runs its renders one after another on one blocking-pool thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cloud/cancel.h"
#include "db/pool.h"

namespace tvl::features::cloud {

struct EditedCopies {
  std::vector<std::string> paths;  // same length and order as the input
  std::optional<std::filesystem::path> folder;
};

// Fails only with "creating bake dir: {error}" or "bake task: {error}".
Result<EditedCopies> prepare_edited_copies(const std::vector<std::string>& paths, db::DbPool& pool,
                                           const ::tvl::cloud::transfer::CancelSignal& stop);

// Removes the folder and everything in it; errors are ignored.
void remove_edited_copies(const EditedCopies& copies);

}  // namespace tvl::features::cloud
