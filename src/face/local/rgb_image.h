// An owned 8-bit RGB raster: rows from the top without gaps, three bytes per
// pixel (R, G, B), so pixel (x, y) starts at byte (y * width + x) * 3.
// Plain data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "face/ort/tensor.h"
#include "imaging/pixel_buffer.h"

namespace tvl::face::local {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  imaging::PixelBuffer<std::uint8_t> pixels;
};

// Ok when both sides are non-zero and `pixels` holds width * height * 3
// bytes; else "source buffer {} bytes is too small for {}×{} RGB".
Status check_rgb_buffer(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

// The [1, 3, side, side] planar input of a detector from a side × side RGB
// canvas, each byte mapped through `lut` (the model's normalisation).
ort::Tensor planar_tensor(std::span<const std::uint8_t> canvas, std::uint32_t side, const std::array<float, 256>& lut);

}  // namespace tvl::face::local
