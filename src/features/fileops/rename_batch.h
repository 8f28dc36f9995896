// Renaming files in their own folders with everything the application keys
// by path following each file: rating and colour label, focus scores, the
// records of follow_records, the search index row, one XMP sidecar and the
// voice memo. The files of one frame given one new stem keep one stem
// (FinalA.CR3 with FinalA.JPG). The move comes first; the database work
// after it is best effort, file by file. Blocking; a blocking-pool thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "processing/transfer/outcome.h"

namespace tvl::features::fileops {

// Moves `source` to `new_name` within `folder` (a free name when taken),
// lifting a read-only mode for the move and putting it back on the file's
// new place; a change of letter case alone passes through a temporary name.
// Answers the final path, or the system's error text.
Result<std::filesystem::path> rename_in_place(const std::filesystem::path& folder, const std::filesystem::path& source,
                                              const std::string& current_name, const std::string& new_name);

Result<processing::transfer::TransferOutcome> rename_batch(db::DbPool& pool, const std::vector<std::string>& sources,
                                                           const std::vector<std::string>& target_names);

}  // namespace tvl::features::fileops
