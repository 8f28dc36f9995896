// The last step of a card ingest's chunk: its copies go into the metadata
// search index (behind the chunk's answer, see RunIndexing), so that the
// metadata the dialog writes behind the copies updates rows that are there
// already. Blocks the calling thread (a blocking-pool thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "features/search/index_files.h"

namespace tvl::features::ingest {

// Indexes `copies` through `read` (an error: the reader could not be made,
// ExifTool is missing); answers what went wrong, for the user, or nothing
// when every copy is in the index.
std::optional<std::string> index_copies(db::DbPool& pool, const Result<search::TagReader>& read,
                                        const std::vector<std::string>& copies);

}  // namespace tvl::features::ingest
