// The match decision for one detected face: which subject of the reference
// set it most likely shows, with what score, and what happens to it
// (approved automatically, sent to review, left unmatched, or refused
// because the subject was rejected on the photo). A reference guardrail
// holds automatic approvals that only the extra (alternate) references
// reach. Pure apart from one log line; any thread, over a context shared
// read-only by all faces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/detection_tables.h"
#include "processing/detect/boosts.h"
#include "processing/detect/candidates.h"
#include "processing/detect/pick_by_color.h"

namespace tvl::processing::detect {

inline constexpr std::string_view kDetectTarget = "tarnsvale_local_lib::processing::detect";

// Built once per photo or job by the caller.
struct MatchContext {
  std::vector<ReferenceEmbedding> all_references;
  // The references that are not alternates; read only with the guardrail on.
  std::vector<ReferenceEmbedding> headshot_references;
  SubjectJerseyNumbers jersey_numbers;
  SubjectCategories categories;
  CategoryClusters clusters;
  float auto_threshold = 0.35f;
  float review_threshold = 0.25f;
  bool jersey_boost = true;
  bool team_color_boost = false;
  bool reference_guardrail = true;
};

struct MatchDecision {
  std::optional<std::int64_t> subject_id;
  std::optional<float> score;
  tvl::db::MatchSource source = tvl::db::MatchSource::Unmatched;
  tvl::db::CascadeBand band = tvl::db::CascadeBand::BelowFloor;
  double match_confidence = 0.0;
  // The two aggregations before any boost, filled only with the guardrail
  // on: the headshot references alone ("old") and all references ("new").
  bool shadow_computed = false;
  std::optional<std::int64_t> old_subject_id;
  std::optional<std::int64_t> old_embedding_id;
  std::optional<float> old_score;
  tvl::db::MatchSource old_source = tvl::db::MatchSource::Unmatched;
  std::optional<std::int64_t> new_subject_id;
  std::optional<float> new_score;
  tvl::db::MatchSource new_source = tvl::db::MatchSource::Unmatched;
};

// "auto_approved" at or above the auto threshold, "auto" at or above the
// review threshold, otherwise (NaN included) "unmatched".
tvl::db::MatchSource classify_score(float score, const MatchContext& context);

// `jersey_read` empty counts as none.
MatchDecision decide_match(std::span<const float> embedding, std::optional<std::string_view> jersey_read,
                           std::optional<std::uint32_t> kit_color, const std::unordered_set<std::int64_t>& rejected,
                           const MatchContext& context);

}  // namespace tvl::processing::detect
