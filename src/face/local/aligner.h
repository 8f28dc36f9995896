// Face alignment of the SCRFD path: a similarity fitted in single precision
// on the landmarks that agree with the best-agreeing pair (so one misplaced
// landmark does not pull the crop), applied backwards with bilinear sampling
// truncated to bytes. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "face/local/face_template.h"

namespace tvl::face::local::aligner {

// The 112 x 112 crop (37 632 bytes). Fails with "similarity refit on inliers
// failed", "similarity transform is singular", or the short-buffer error of
// check_rgb_buffer().
Result<std::vector<std::uint8_t>> align_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                             std::uint32_t height, const Landmarks& landmarks);

}  // namespace tvl::face::local::aligner
