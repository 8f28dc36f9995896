/*
 * Goes over the faces twice: the first pass finds the size to measure against, the second picks
 * the sharpest and counts.
 */
#include "features/blur/face_samples.h"

#include <algorithm>

namespace tvl::features::blur {
namespace {

constexpr float kCountedScore = 0.5f;
constexpr float kQualifyingScore = 0.4f;
constexpr float kAreaShare = 0.25f;

}  // namespace

FaceFocusResult combine_face_samples(std::span<const FaceSample> faces) {
  float largest = 0;
  for (const auto& f : faces) {
    if (f.score >= kCountedScore) largest = std::max(largest, f.area);
  }
  FaceFocusResult out;
  if (!(largest > 0)) return out;
  for (const auto& f : faces) {
    // With a largest area of 1000, a face scoring 0.45 with area 300 may set the score but is not
    // counted; one of area 200 is dropped.
    if (f.score < kQualifyingScore || f.area < kAreaShare * largest) continue;
    out.score = out.score ? std::max(*out.score, f.sharpness) : f.sharpness;
    if (f.score >= kCountedScore) ++out.count;
  }
  return out;
}

}  // namespace tvl::features::blur
