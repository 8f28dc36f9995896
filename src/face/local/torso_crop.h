// The torso crop: the region under a face, for the kit-colour measures. It
// spans the face's width plus half a face width on each side and the three
// face heights below the face, clipped to the photo. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "face/local/rgb_image.h"

namespace tvl::face::local::pipeline {

// `x, y, w, h`: the face box as fractions of the photo (origin top-left).
// Nothing when the clipped region is empty, or when `pixels` holds fewer
// than width * height * 3 bytes.
std::optional<RgbImage> crop_below_face(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                        float x, float y, float w, float h);

}  // namespace tvl::face::local::pipeline
