/*
 * Works in two passes: the first adds up each subject's references, scaled to unit length so that
 * each weighs the same, and the second scales the sums and searches all references for each
 * subject's nearest.
 */
#include "processing/detect/subject_prototypes.h"

#include <cmath>
#include <limits>
#include <unordered_map>

namespace tvl::processing::detect {
namespace {

float norm(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

}  // namespace

std::vector<SubjectPrototype> subject_prototypes(std::span<const ReferenceEmbedding> references) {
  std::vector<SubjectPrototype> out;
  if (references.empty()) return out;
  const std::size_t length = references.front().vector.size();
  std::unordered_map<std::int64_t, std::size_t> slot;
  for (const ReferenceEmbedding& ref : references) {
    // Holds an index, not a pointer, because out may reallocate as it grows.
    auto [it, added] = slot.try_emplace(ref.subject_id, out.size());
    if (added) out.push_back({0, ref.subject_id, std::vector<float>(length, 0.0f)});
    if (ref.vector.size() != length) continue;
    // The lower limit keeps an all-zero vector from dividing by zero.
    const float divisor = std::fmax(norm(ref.vector), 1e-12f);
    std::vector<float>& sum = out[it->second].prototype;
    for (std::size_t i = 0; i < length; ++i) sum[i] += ref.vector[i] / divisor;
  }
  for (SubjectPrototype& p : out) {
    // References (3, 4) and (1, 0) sum to (1.6, 0.8), which becomes about (0.894, 0.447).
    const float divisor = std::fmax(norm(p.prototype), 1e-12f);
    for (float& x : p.prototype) x /= divisor;
    // Minus infinity to start: the first reference stays when no similarity
    // beats it (all NaN).
    float best = -std::numeric_limits<float>::infinity();
    bool first = true;
    for (const ReferenceEmbedding& ref : references) {
      if (ref.subject_id != p.subject_id) continue;
      const float similarity = cosine_similarity(ref.vector, p.prototype);
      if (first || similarity > best) p.nearest_reference_id = ref.embedding_id;
      if (similarity > best) best = similarity;
      first = false;
    }
  }
  return out;
}

}  // namespace tvl::processing::detect
