/*
 * Connects the team check to the face engine and to the picture work that follows a stored person.
 * EngineEmbedder turns a headshot file into a reference blob with its score, and
 * finish_subject_picture builds the callback that writes the thumbnail and may read a jersey
 * number.
 */
#include "features/cloud_teams/headshots.h"

#include "base/logging.h"
#include "face/local/embedding_blob.h"
#include "features/cloud_teams/team_links.h"
#include "processing/detect_run/index_headshots.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl::features::cloud_teams {

namespace ih = processing::index_headshots;

std::string EngineEmbedder::embedder_model_id() const { return std::string(engine_.recognizer_model_id()); }

Result<std::optional<HeadshotReference>> EngineEmbedder::embed_headshot(const std::string& path) {
  const auto analysis = TRY(ih::analyze_headshot(engine_, path, true));
  const auto* face = ih::chosen_face(analysis, ih::min_face_score(engine_));
  // A picture without a good enough face is a success with an empty value, which lets the caller
  // tell it from a file that failed.
  if (face == nullptr) return std::optional<HeadshotReference>{};
  auto blob = TRY(face::local::pipeline::embedding_to_blob(face->embedding));
  return std::optional<HeadshotReference>(HeadshotReference{std::move(blob), face->score});
}

// The callback keeps references to both arguments, so they must outlive it.
FinishPicture finish_subject_picture(const StateRegistry& state, db::DbPool& pool) {
  return [&state, &pool](std::int64_t subject_id, const std::string& path,
                         bool read_jersey) -> std::optional<std::string> {
    auto written = processing::thumbnails::write_subject_thumbnail(pool, subject_id, path);
    if (!written) {
      logging::warn(kLogTarget, "cloud sync: no thumbnail for subject {} from {}: {}", subject_id, path,
                    written.error().full());
    }
    // Reached after a failed thumbnail too, since that failure does not stop the number from being
    // read.
    if (!read_jersey) return std::nullopt;
    return ih::headshot_jersey_number(state, path);
  };
}

}  // namespace tvl::features::cloud_teams
