// The subject prototype: the unit-length mean direction of a subject's
// reference faces, and the reference nearest to it. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "processing/detect/candidates.h"

namespace tvl::processing::detect {

struct SubjectPrototype {
  std::int64_t nearest_reference_id = 0;
  std::int64_t subject_id = 0;
  std::vector<float> prototype;
};

// One prototype per subject, in the order of each subject's first reference.
// References whose length differs from the first reference's are left out
// of the sums but may still be the nearest reference.
std::vector<SubjectPrototype> subject_prototypes(std::span<const ReferenceEmbedding> references);

}  // namespace tvl::processing::detect
