// Headshot indexing: a batch of headshot files, one per person, becomes
// subjects of a team, each created together with its first reference face,
// then given a thumbnail and, when none was typed, the jersey number read
// from the picture. The embedding heal after start-up uses the same records
// to give subjects with a thumbnail a reference of the current recogniser.
// Face analysis and jersey reading run on the blocking pool; the batch
// itself only waits and writes, one headshot after another.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"

namespace tvl::processing::index_headshots {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::processing::index_headshots";
inline constexpr std::string_view kEngineUnavailable =
    "Local engine unavailable — detection requires the on-device models.";

struct IndexHeadshotInput {
  std::string file_path;
  std::string display_name;
  std::string external_id;
  std::optional<std::string> jersey_number;
  std::optional<std::string> position;
};

struct IndexHeadshotItem {
  std::string file_path;
  std::string external_id;
  std::string status;
  std::optional<std::int64_t> subject_id;
  std::optional<double> face_confidence;
  std::optional<std::string> error_message;
  bool thumbnail_written = false;
};

struct IndexHeadshotsResult {
  std::int64_t organization_id = 0;
  std::uint64_t total = 0;
  std::uint64_t created = 0;
  std::uint64_t no_face = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t errored = 0;
  std::uint64_t no_thumbnail = 0;
  std::vector<IndexHeadshotItem> items;
};

// The face pipeline over one headshot on the blocking pool. A headshot is
// often cropped so tight that the face fills it: the detector retries it at
// other scales whatever its size.
tvl::Result<tvl::face::local::pipeline::LocalAnalysis> analyze_headshot(tvl::face::local::loader::LocalEngine& engine,
                                                                        const std::string& path, bool skip_jersey);
// The lowest detector score a headshot's face needs: 0.8 for the own
// detector, none for SCRFD.
double min_face_score(const tvl::face::local::loader::LocalEngine& engine);
// The highest-scored face (the last of equal scores) when it reaches
// `min_score`; null otherwise.
const tvl::face::local::pipeline::LocalFace* chosen_face(const tvl::face::local::pipeline::LocalAnalysis& analysis,
                                                         double min_score);
// The jersey number read from a whole headshot, none when nothing reads (the
// failures are logged).
std::optional<std::string> headshot_jersey_number(const tvl::StateRegistry& state, const std::string& path);

struct TeamChoice {
  std::int64_t organization_id = 0;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
};

// Writes the subject's thumbnail from an image file and stores its path:
// the path written, none when the file is not a raster image, or an error.
using ThumbnailWriter =
    std::function<tvl::Result<std::optional<std::string>>(std::int64_t subject_id, const std::string& image_path)>;

// "index-headshots-progress" for the item at `position` (from 1).
void emit_progress(tvl::AppHandle& app, std::int64_t organization_id, std::uint64_t total, std::uint64_t position,
                   const IndexHeadshotItem& item);

IndexHeadshotsResult index_headshots(tvl::AppHandle& app, const tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                     const TeamChoice& team, const std::vector<IndexHeadshotInput>& items,
                                     const ThumbnailWriter& write_thumbnail);

// One organisation's subjects with a thumbnail but no reference of the
// current recogniser get one made from the thumbnail.
tvl::Result<IndexHeadshotsResult> embed_missing_thumbnails(tvl::AppHandle& app, const tvl::StateRegistry& state,
                                                           tvl::db::DbPool& pool, std::int64_t organization_id);

// The start-up heal over every organisation; "embeddings-healed" with the
// number repaired when it is above 0. Without an engine nothing can be
// repaired, so it does nothing.
void heal_embeddings(tvl::AppHandle& app, const tvl::StateRegistry& state);

}  // namespace tvl::processing::index_headshots
