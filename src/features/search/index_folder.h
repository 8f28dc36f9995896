// Folder indexing: walks a folder, skips files whose row is current, reads
// the rest in 200-file chunks (one transaction each) and records the folder
// as a root with its photo count. Blocking; call from the blocking pool.
// Two runs may go on side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "contract/features/search/records.h"
#include "db/pool.h"
#include "features/search/index_files.h"
#include "processing/scan/scan.h"

namespace tvl::features::search {

// The walk's records as the writers take them.
std::vector<ListedFile> listed_files(const std::vector<processing::scan::ScannedFile>& scanned);

// Fails when the folder cannot be opened for listing, with the system's text.
Status check_listable(const std::string& folder);

// Refuses a too-broad folder with kTooBroadText, a folder that cannot be
// listed, and a failing lookup of the stored rows; every later failure is
// counted or logged and the summary is still answered.
// `progress` (may be empty) hears how far the run is after the lookup of
// the stored rows and after each chunk, from the calling thread.
using IndexProgress = std::function<void(const IndexFolderProgress&)>;
Result<IndexFolderSummary> index_folder(db::DbPool& pool, const TagReader& read, const std::string& root,
                                        processing::scan::Recursive recursive, const std::optional<std::string>& home,
                                        const IndexProgress& progress = {});

}  // namespace tvl::features::search
