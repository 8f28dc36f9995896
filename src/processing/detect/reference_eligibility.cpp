/*
 * Puts a candidate face through gates in a fixed order, and the first that fails gives the
 * verdict: blob size, number of alternates, similarity to each single reference, similarity to the
 * subject's prototype. Failed database reads leave as errors, not as verdicts.
 * verdict_refusal_text then turns a verdict into its sentence; Refused alone carries its own text,
 * since its reason varies.
 */
#include "processing/detect/reference_eligibility.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "db/match_store.h"
#include "face/local/embedding_blob.h"
#include "processing/detect/candidates.h"
#include "processing/detect/match_decision.h"
#include "processing/detect/subject_prototypes.h"

namespace tvl::processing::detect {
namespace {

namespace pipeline = tvl::face::local::pipeline;

// Compared with the closest single reference; exactly 0.95 already counts as a duplicate.
constexpr float kNearDuplicate = 0.95f;
// Compared with the prototype, not with single references; exactly 0.45 still passes.
constexpr float kPoor = 0.45f;

// Another length counts as similarity 0, which can never make a near-duplicate but would make a
// prototype of that length give Poor.
float similarity_512(std::span<const float> candidate, std::span<const float> other) {
  return other.size() == pipeline::kEmbeddingDims ? cosine_similarity(candidate, other) : 0.0f;
}

}  // namespace

std::optional<std::string> verdict_refusal_text(const ReferenceVerdict& verdict) {
  switch (verdict.kind) {
    case ReferenceVerdict::Kind::Eligible:
      return std::nullopt;
    case ReferenceVerdict::Kind::Poor:
      return "Poor reference: this face doesn't look much like this person's other references.";
    case ReferenceVerdict::Kind::AlreadyCovered:
      return "Already covered: this face is nearly identical to one of this person's references, so adding it "
             "wouldn't help matching.";
    case ReferenceVerdict::Kind::Refused:
      return verdict.refusal;
  }
  return std::nullopt;
}

tvl::Result<ReferenceVerdict> judge_reference_candidate(tvl::db::Connection& conn, std::int64_t subject_id,
                                                        std::span<const std::uint8_t> candidate,
                                                        std::string_view model_id) {
  using Kind = ReferenceVerdict::Kind;
  // Must stay ahead of the decoding below, which takes the candidate's value without testing for
  // an error.
  if (candidate.size() != pipeline::kEmbeddingBlobBytes) {
    return ReferenceVerdict{Kind::Refused, "No face to use as a reference: this match came from a jersey number."};
  }
  // A failed count must not lift the cap.
  const std::int64_t alternates = TRY(tvl::db::count_alternate_references(conn, subject_id));
  // Two alternates let the face go on, three stop it. A full subject gets this answer even for a
  // near-duplicate, as similarity is not looked at yet.
  if (alternates >= kAlternateReferenceCap) {
    return ReferenceVerdict{Kind::Refused,
                            fmt::format("Reference limit reached ({}) for this subject — remove one in the "
                                        "References panel before adding another.",
                                        kAlternateReferenceCap)};
  }
  const auto rows = TRY(tvl::db::load_reference_rows(conn, subject_id, model_id));
  std::vector<ReferenceEmbedding> references;
  for (const auto& row : rows) {
    auto vector = pipeline::embedding_from_blob(row.embedding);
    // A reference that doesn't decode is passed over, so one bad row doesn't block the judgement.
    if (vector.ok()) references.push_back({row.id, subject_id, std::move(vector).value()});
  }
  // With nothing to compare against, the face is eligible, as the default verdict says.
  if (references.empty()) return ReferenceVerdict{};

  const std::vector<float> face = pipeline::embedding_from_blob(candidate).value();
  // Starts below any cosine, so negative similarities count too.
  float best = -std::numeric_limits<float>::infinity();
  for (const ReferenceEmbedding& ref : references) {
    const float s = similarity_512(face, ref.vector);
    if (s > best) best = s;
  }
  // Decided before the prototype: a face at 0.97 to one outlying reference is covered even if it
  // is only 0.40 from the prototype.
  if (best >= kNearDuplicate) {
    tvl::logging::info(kDetectTarget, "reference gate: subject {} candidate is a near-duplicate (max sim {:.3f})",
                       subject_id, best);
    return ReferenceVerdict{Kind::AlreadyCovered, {}};
  }
  // The list is not empty and holds one subject, so there is exactly one prototype and front() is
  // valid.
  const auto prototypes = subject_prototypes(references);
  const float to_prototype = similarity_512(face, prototypes.front().prototype);
  if (to_prototype < kPoor) {
    tvl::logging::info(kDetectTarget,
                       "reference gate: subject {} candidate is a poor reference (prototype sim {:.3f} < {})",
                       subject_id, to_prototype, kPoor);
    return ReferenceVerdict{Kind::Poor, {}};
  }
  return ReferenceVerdict{};
}

}  // namespace tvl::processing::detect
