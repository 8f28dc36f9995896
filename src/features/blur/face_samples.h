// How a photo's faces become its face score and face count: among faces
// scoring at least 0.4 whose box is at least a quarter of the largest box of
// a face scoring 0.5 or more, the sharpest sets the score and those scoring
// 0.5 or more are counted. No face scoring 0.5 means no score and count 0.
// Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tvl::features::blur {

struct FaceSample {
  float sharpness = 0;
  float score = 0;  // the detector's
  float area = 0;   // box width × height in working-image pixels
};

struct FaceFocusResult {
  std::optional<float> score;
  std::uint32_t count = 0;
};

FaceFocusResult combine_face_samples(std::span<const FaceSample> faces);

}  // namespace tvl::features::blur
