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
  // The recogniser's own bars (see impostor_floor_for), 0 when none was
  // measured for it: no face is named under the floor, and between the floor
  // and the sure bar only with a worn number confirming (or, with team colour
  // boosting on, a kit colour).
  float impostor_floor = 0.0f;
  float sure_bar = 0.0f;
  // The sure bar the organization's own references call for, 0 when they
  // call for none: set by calibrate_context.
  float approve_bar = 0.0f;
  // The bars in use and where they came from, for the logs, the engine
  // status and diagnostics.
  std::string bar_reason;
};

// Under this no face is named automatically: the stricter of the auto
// threshold and the recogniser's impostor floor.
float floor_in_use(const MatchContext& context);

// At or above this (over the subject's references together) a face is named
// without a cue confirming it: never under the floor.
float bar_in_use(const MatchContext& context);

// The bars measured for one recogniser, shipped with its model settings.
// Measured once over cross-identity pairs (two different people, two
// different photos, every face detected and embedded as a job does): a
// normal fitted to those similarities, the floor where it leaves
// kImpostorFloorRate above it, the sure bar where it leaves
// kImpostorSureRate. Not fitted to any roster's or trial's outcome.
struct ImpostorFloor {
  std::string_view model_id;
  float floor = 0.0f;
  float sure = 0.0f;
  std::string_view measured;  // how, in a few words, for the status
};
inline constexpr double kImpostorFloorRate = 1e-5;
inline constexpr double kImpostorSureRate = 1e-6;

// The bars of the recogniser whose embeddings carry `model_id`; none for a
// recogniser never measured.
const ImpostorFloor* impostor_floor_for(std::string_view model_id);

// The share of stranger faces that may be approved automatically by chance
// against one person of the organization: the organization's own
// references raise the sure bar where its people look alike. One rate for
// every roster, so the bar never depends on how many are on it.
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

// A normal fitted to some similarities: their mean and sample spread (0
// for fewer than two).
struct NormalFit {
  double mean = 0;
  double spread = 0;
};
NormalFit fit_normal(std::span<const double> values);

// The normal's upper tail: the value a normal of `mean` and `spread`
// exceeds with probability `rate`.
double normal_tail(double mean, double spread, double rate);

// Sets the recogniser's floor and sure bar (from `model_id`, empty for
// none), calibrates from the context's own and outsider references, and
// names every bar, its source, what confirms a face between the floor and
// the sure bar, and the recogniser (its file, when given, and its id) in
// bar_reason.
void calibrate_context(MatchContext& context, std::string_view model_id = {}, std::string_view model_file = {});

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
// best score reaches the floor, and either the face's jersey number (or,
// with team colour boosting on, its kit colour) confirms the subject, or its
// best score reaches the sure bar and
// its references together (the mean over them) reach the floor or the
// organization's calibrated bar, both plus kPoorFaceExtra for a poor face.
// Otherwise the face goes to review with its best candidate.
MatchDecision decide_match(std::span<const float> embedding, std::optional<std::string_view> jersey_read,
                           std::optional<std::uint32_t> kit_color, const std::unordered_set<std::int64_t>& rejected,
                           const MatchContext& context, const FaceEvidence& evidence = {});

// One person is at most once in a photo: when several faces of one photo are
// approved as the same subject, none of them stands; all go to review.
void settle_photo(std::span<MatchDecision> decisions);

}  // namespace tvl::processing::detect
