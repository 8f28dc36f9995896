// Whole-frame sharpness: the largest variance of the Laplacian of the luma
// over a 5 × 5 grid of tiles, so one sharp region anywhere (a panned
// subject) scores as high as a frame sharp throughout. Larger is sharper.
// Pure; any thread. The caller picks the image size (at most 512 px).
#pragma once

#include <cstddef>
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

// With `workers` above 1, rows of the grid are scored on the blocking pool
// and the calling thread, with the score one thread gives; for a single
// render the user waits on, not for work that already keeps every core busy.
FrameScore frame_score(const imaging::DecodedImage& image, std::size_t workers = 1);

}  // namespace tvl::processing::focus
