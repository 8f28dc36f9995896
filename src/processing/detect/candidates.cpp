/*
 * Compares a face's embedding with each reference in turn, keeps the best match per subject in a
 * list ordered by first appearance, then sorts that list by score. The sort is stable, so the
 * first-appearance order decides between equal scores.
 */
#include "processing/detect/candidates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace tvl::processing::detect {

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0;
  float na = 0;
  float nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float divisor = std::sqrt(na) * std::sqrt(nb);
  // The floor on the divisor makes an all-zero vector score 0 instead of dividing zero by zero.
  return dot / std::fmax(divisor, 1e-12f);
}

std::vector<SubjectCandidate> score_candidates(std::span<const float> embedding,
                                               std::span<const ReferenceEmbedding> references) {
  std::vector<SubjectCandidate> out;
  // Maps a subject to its index in `out`; an index stays valid when push_back reallocates, which a
  // pointer would not.
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (const ReferenceEmbedding& ref : references) {
    const float similarity = cosine_similarity(embedding, ref.vector);
    auto [it, added] = slot.try_emplace(ref.subject_id, out.size());
    // Starting at minus infinity lets any finite similarity win, even a negative one. A subject
    // whose similarities are all NaN stays listed with this score and its first reference.
    if (added) out.push_back({ref.subject_id, ref.embedding_id, -std::numeric_limits<float>::infinity()});
    SubjectCandidate& best = out[it->second];
    // Strictly greater: among equal similarities the earlier reference stays,
    // and a NaN similarity never replaces anything (nor enters the sort).
    if (similarity > best.score) {
      best.score = similarity;
      best.embedding_id = ref.embedding_id;
    }
  }
  sort_candidates(out);
  return out;
}

void sort_candidates(std::vector<SubjectCandidate>& candidates) {
  // Scores must not be NaN: the comparison would then no longer be a valid ordering for the sort.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SubjectCandidate& a, const SubjectCandidate& b) { return a.score > b.score; });
}

}  // namespace tvl::processing::detect
