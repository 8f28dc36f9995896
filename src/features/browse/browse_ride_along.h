// The focus score that rides along with the browse thumbnails: a render's
// score is stored when the file's stored score is stale, and a thumbnail
// found in the cache is rescored in the background (at most four at a
// time): from the source when the thumbnail is one of ours (marked), else
// from the thumbnail's own pixels. Failures are logged, never reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/pool.h"
#include "processing/focus/frame_score.h"

namespace tvl::commands::browse_thumbs {

void store_ride_along_score(db::DbPool& pool, const std::string& source, std::int64_t mtime_ms,
                            const processing::focus::FrameScore& score);

// Blocking; does nothing when the stored score matches `mtime_ms`.
void ride_along_rescore(db::DbPool& pool, const std::string& source, const std::filesystem::path& thumbnail,
                        std::int64_t mtime_ms);

// Queues ride_along_rescore on the blocking pool; `pool` must outlive it
// (the application's does; tests call wait_for_ride_alongs).
void spawn_ride_along(db::DbPool& pool, std::string source, std::filesystem::path thumbnail, std::int64_t mtime_ms);
void wait_for_ride_alongs();

}  // namespace tvl::commands::browse_thumbs
