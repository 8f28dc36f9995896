// Single-photo matching: who is in one file, against the given subjects'
// references (the other people of their organizations only keep their
// look-alikes from automatic approval), without a job and without writing
// anything. The analysis
// runs on the blocking pool; statements take the write connection one at a
// time and never across the analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "db/pool.h"

namespace tvl::processing::detect {

inline constexpr std::string_view kMatchModelsLoading =
    "Face models are still loading — give it a moment, then try again.";

struct MatchCandidate {
  std::uint64_t face_index = 0;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  double quality = 0;
  std::optional<std::string> ocr_number;
  std::optional<std::int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::string cascade_band;
  bool already_tagged = false;
  bool rejected = false;
};

struct MatchPhotoResult {
  std::string file_path;
  std::uint64_t faces_detected = 0;
  std::uint64_t faces_scored = 0;
  std::uint64_t roster_size = 0;
  std::vector<MatchCandidate> candidates;  // faces first, then jersey-only
};

tvl::Result<MatchPhotoResult> match_photo(const tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                          const std::string& file_path, std::span<const std::int64_t> subject_ids,
                                          const std::optional<std::string>& confidence_level);

}  // namespace tvl::processing::detect
