// Scoring a face against reference faces: the cosine similarity of the
// face's embedding with every reference, the best reference per subject,
// and the subjects sorted by score. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tvl::processing::detect {

// One reference face of a subject (a face_embeddings row, decoded).
struct ReferenceEmbedding {
  std::int64_t embedding_id = 0;
  std::int64_t subject_id = 0;
  std::vector<float> vector;
};

// One scored subject: the reference that gave it its score, and the score
// (best similarity plus any boost).
struct SubjectCandidate {
  std::int64_t subject_id = 0;
  std::int64_t embedding_id = 0;
  float score = 0;
};

// The dot product over the product of the norms, the divisor at least
// 1e-12; 0.0 when the lengths differ or either vector is empty.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// One candidate per subject, highest score first. Among equal similarities
// the earlier reference represents its subject; subjects with equal scores
// keep the order of their first reference.
std::vector<SubjectCandidate> score_candidates(std::span<const float> embedding,
                                               std::span<const ReferenceEmbedding> references);

// Sorts highest first, keeping the order of equal scores.
void sort_candidates(std::vector<SubjectCandidate>& candidates);

}  // namespace tvl::processing::detect
