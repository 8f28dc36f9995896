// Face alignment of the own detector's path: a similarity fitted in double
// precision on all five landmarks, applied with the fixed-point bilinear warp
// of OpenCV's warpAffine (8-bit, constant border 0). Pure functions; any
// thread. Errors concern one face.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "face/local/face_template.h"
#include "face/local/rgb_image.h"

namespace tvl::face::local::tvl_align {

// (a, -b, tx, b, a, ty): T(p) = (a x - b y + tx, b x + a y + ty).
using Affine = std::array<double, 6>;

// Fails with "landmarks are degenerate (all five on one spot)".
Result<Affine> fit_similarity(const Landmarks& landmarks);

// The 112 x 112 crop (37 632 bytes) of the image under `m`; pixels whose
// source lies outside the image are 0. Fails with "similarity transform is
// singular", or the short-buffer error of check_rgb_buffer().
Result<std::vector<std::uint8_t>> warp_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                            std::uint32_t height, const Affine& m);

// Checks the buffer ("source buffer {} bytes is too small for {}×{} RGB"),
// then fits and warps.
Result<std::vector<std::uint8_t>> align_face(std::span<const std::uint8_t> src, std::uint32_t width,
                                             std::uint32_t height, const Landmarks& landmarks);

}  // namespace tvl::face::local::tvl_align
