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

// What the decision reads of a face besides its embedding; `measured` false
// (a caller without the detector's output) leaves the quality bar out.
struct FaceEvidence {
  bool measured = false;
  float detector_score = 0;
  std::optional<float> sharpness;
  float side_px = 0;  // the shorter side of the face box, in photo pixels
  float yaw = 0;      // the nose's offset from the eyes' midpoint over the eye distance; 0 is frontal
};

// A face is poor when any of these fails; a poor face needs kPoorFaceExtra
// more than the bar to be approved without review.
inline constexpr float kGoodFaceSidePx = 48.0f;
inline constexpr float kGoodDetectorScore = 0.70f;
inline constexpr float kGoodSharpness = 60.0f;  // the crop's Laplacian variance
inline constexpr float kGoodYaw = 0.35f;
inline constexpr float kPoorFaceExtra = 0.15f;

bool poor_face(const FaceEvidence& evidence);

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
  // The bar an automatic approval needs, never below `auto_threshold`:
  // raised by calibrate_context from the organization's own references.
  float approve_bar = 0.0f;
  // What set the bar, for the logs, the engine status and diagnostics.
  std::string bar_reason;
};

// The automatic approval bar in use: the stricter of the auto threshold and
// the calibrated bar.
float bar_in_use(const MatchContext& context);

// The share of stranger faces that may be approved automatically: the bar is
// set so that a stranger's best score against the whole roster reaches it
// this rarely (each roster member one impostor chance).
inline constexpr double kFalseApprovalTarget = 0.001;

struct Calibration {
  float bar = 0.0f;  // 0: nothing to calibrate from
  std::size_t genuine_pairs = 0;
  std::size_t impostor_pairs = 0;
  float impostor_mean = 0.0f;
  float impostor_spread = 0.0f;
  float genuine_low = 0.0f;  // the lowest genuine pair, 0 without any
};

// From the references of one organization: genuine pairs (a person's
// references against each other) and impostor pairs (references of
// different people). The bar lies where a normal fitted to the impostor
// pairs leaves `target` above it; none below 3 impostor pairs. More than a
// few hundred references are sampled evenly.
Calibration calibrate(std::span<const ReferenceEmbedding> references, double target = kFalseApprovalTarget);

// Calibrates from the context's own and outsider references, for the
// target shared among the roster's people, and sets approve_bar and
// bar_reason.
void calibrate_context(MatchContext& context);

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
// An automatic approval stands only with enough evidence: the subject's
// references together (not only its best) reach the bar, plus
// kPoorFaceExtra for a poor face, or the face's jersey number or kit colour
// confirms the subject above the auto threshold. Otherwise the face goes to
// review with its best candidate.
MatchDecision decide_match(std::span<const float> embedding, std::optional<std::string_view> jersey_read,
                           std::optional<std::uint32_t> kit_color, const std::unordered_set<std::int64_t>& rejected,
                           const MatchContext& context, const FaceEvidence& evidence = {});

// One person is at most once in a photo: when several faces of one photo are
// approved as the same subject, none of them stands; all go to review.
void settle_photo(std::span<MatchDecision> decisions);

}  // namespace tvl::processing::detect
