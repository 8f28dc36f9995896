// Storing one analysed photo of a detection run: the faces that pass the
// admission gates are decided and written with their shadow rows, the
// jersey-only suggestions, the automatically approved subjects and the
// photo's status in one transaction; then the file's face focus and kit
// colour samples. Runs on the run's own thread, one photo at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "processing/detect/admission.h"
#include "processing/detect/jersey_wearers.h"
#include "processing/detect/match_decision.h"

namespace tvl::processing::detect {

// What a run fixes at its start and every photo shares.
struct PhotoStoreInputs {
  std::int64_t job_id = 0;
  AdmissionSettings admission;
  float noise_floor = 0.3f;
  const MatchContext* context = nullptr;
  const WearersByNumber* wearers = nullptr;
  double body_height = 6.0;
  bool pick_one = true;
  std::string model_version;
  bool color_sampling = false;
  // The engine whose colour-region model measures kit colours; null for the
  // histogram alone.
  tvl::face::local::loader::LocalEngine* color_region_engine = nullptr;
};

struct PhotoCounts {
  std::uint64_t faces = 0;
  std::uint64_t auto_approved = 0;
  std::uint64_t review = 0;  // "auto" faces plus jersey-only suggestions
  std::uint64_t unmatched = 0;
  std::uint64_t suggestions = 0;
  std::uint64_t candidate_rows = 0;
};

// An error ends the run: a failed statement of the photo transaction, which
// then wrote nothing of the photo.
tvl::Result<PhotoCounts> store_photo_results(tvl::db::DbPool& pool, const PhotoStoreInputs& inputs,
                                             std::int64_t photo_id, const std::string& path,
                                             const tvl::face::local::pipeline::LocalAnalysis& analysis);

// The face focus of a photo: the sharpest qualifying face and how many
// qualifying faces scored at least 0.5.
struct FaceFocus {
  std::optional<float> score;
  std::uint32_t count = 0;
};
FaceFocus face_focus(const tvl::face::local::pipeline::LocalAnalysis& analysis);

}  // namespace tvl::processing::detect
