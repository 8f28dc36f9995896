// Whole-frame sharpness: the largest variance of the Laplacian of the luma
// over a 5 × 5 grid of tiles, so one sharp region anywhere (a panned
// subject) scores as high as a frame sharp throughout. Larger is sharper.
// Pure; any thread. The caller picks the image size (at most 512 px).
#pragma once

#include <cstdint>

#include "imaging/decoded_image.h"

namespace tvl::processing::focus {

// A score measured on fewer pixels than this on the longer side is too
// coarse to flag a photo by.
inline constexpr std::uint32_t kConfidentLongEdge = 400;

struct FrameScore {
  float score = 0;
  std::uint32_t scored_w = 0;
  std::uint32_t scored_h = 0;
  bool low_confidence = false;
};

FrameScore frame_score(const imaging::DecodedImage& image);

}  // namespace tvl::processing::focus
