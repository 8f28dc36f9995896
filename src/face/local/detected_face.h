// One face found by either detector: five landmarks in source-image pixels
// (template order), the box as fractions of the image (each clamped to 0..1
// on its own, so x + w may exceed 1) and the detector's score. Plain data.
#pragma once

#include "face/local/face_template.h"

namespace tvl::face::local {

struct DetectedFace {
  Landmarks landmarks;
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  float score = 0.0f;
};

}  // namespace tvl::face::local
