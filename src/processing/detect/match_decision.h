// The match decision for one detected face: which subject of the reference
// set it most likely shows, with what score, and what happens to it
// (approved automatically, sent to review, left unmatched, or refused
// because the subject was rejected on the photo). A reference guardrail
// holds automatic approvals that only the extra (alternate) references
// reach, and the open-set check holds those that another indexed person of
// the organization explains as well or better. Pure apart from log lines;
// any thread, over a context shared read-only by all faces.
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

// How far the best identity must lead the second best (in cosine) before a
// face is approved without review: look-alikes sit within a few hundredths.
inline constexpr float kIdentityMargin = 0.05f;

// Built once per photo or job by the caller.
struct MatchContext {
  std::vector<ReferenceEmbedding> all_references;
  // The references that are not alternates; read only with the guardrail on.
  std::vector<ReferenceEmbedding> headshot_references;
  // The indexed references of the organization's people outside the scope
  // (off the roster, staff included). Never matched to; a face that one of
  // them explains as well as the best subject in scope is not approved
  // automatically.
  std::vector<ReferenceEmbedding> outsider_references;
  SubjectJerseyNumbers jersey_numbers;
  SubjectCategories categories;
  CategoryClusters clusters;
  float auto_threshold = 0.35f;
  float review_threshold = 0.25f;
  bool jersey_boost = true;
  bool team_color_boost = false;
  bool reference_guardrail = true;
  float identity_margin = kIdentityMargin;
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
