/*
 * Turns a fractional face box into a clipped pixel rectangle below the face and copies it out row
 * by row.
 */
#include "face/local/torso_crop.h"

#include <algorithm>
#include <cstring>

#include "base/saturating_cast.h"

namespace tvl::face::local::pipeline {

std::optional<RgbImage> crop_below_face(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                        float x, float y, float w, float h) {
  // Dividing the byte count instead of multiplying the sides leaves no product to overflow, and
  // the max keeps a zero width from dividing by zero; such a photo ends at the empty-width test.
  if (pixels.size() / 3 / std::max<std::uint64_t>(width, 1) < height) return std::nullopt;
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const float fx = x * W;
  const float fw = w * W;
  const float fy = y * H;
  const float fh = h * H;

  // In a 1000-wide photo a box with x 0.4 and w 0.2 spans 400 to 600, so the crop runs from 300 to
  // 700.
  const float left = std::max(fx - 0.5f * fw, 0.0f);
  const float right = std::min(fx + 1.5f * fw, W);
  const auto crop_w = saturating_cast<std::int32_t>(right - left);
  if (crop_w <= 0) return std::nullopt;
  // The region starts at the chin side of the box: y 0.1 and h 0.2 in a 1000-high photo give rows
  // 300 to 900.
  const float top = std::max(fy + fh, 0.0f);
  const float bottom = std::min(fy + 4.0f * fh, H);
  const auto crop_h = saturating_cast<std::int32_t>(bottom - top);
  if (crop_h <= 0) return std::nullopt;

  // Start and size both drop their fraction: left 10.6 and right 20.9 give column 10 and width 10.
  const auto col0 = saturating_cast<std::uint32_t>(left);
  const auto row0 = saturating_cast<std::uint32_t>(top);
  // A box with NaN or far-off values must still stay inside the photo.
  if (std::uint64_t{col0} + static_cast<std::uint32_t>(crop_w) > width ||
      std::uint64_t{row0} + static_cast<std::uint32_t>(crop_h) > height) {
    return std::nullopt;
  }
  RgbImage out{static_cast<std::uint32_t>(crop_w), static_cast<std::uint32_t>(crop_h), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  const std::size_t row_bytes = std::size_t{out.width} * 3;
  for (std::uint32_t r = 0; r < out.height; ++r) {
    const std::size_t from = (std::size_t{row0 + r} * width + col0) * 3;
    std::memcpy(out.pixels.data() + r * row_bytes, pixels.data() + from, row_bytes);
  }
  return out;
}

}  // namespace tvl::face::local::pipeline
