/*
 * Cropping runs in steps led by apply_crop: rotate_rgba turns the picture by inverse mapping, span
 * converts fractions to whole pixels one axis at a time, and cut copies rows into a new buffer.
 * The turn keeps the picture's size, so the fractions are measured on the turned canvas, black
 * corners included. Steps that would change nothing are skipped, which lets an image keep its
 * layout and avoid a copy.
 */
#include "processing/adjust/crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/saturating_cast.h"

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

// Turns an 8-bit RGBA picture clockwise by `degrees` about its centre onto a
// canvas of the same size. Positions that fall outside the picture by more
// than half a pixel are opaque black; those within half a pixel of its edge
// sample the edge, so a small turn leaves no black seam on the last row and
// column.
DecodedImage rotate_rgba(const DecodedImage& src, float degrees) {
  const std::uint32_t w = src.width, h = src.height;
  DecodedImage out = DecodedImage::uninitialized(w, h, PixelLayout::Rgba8);
  const float rad = degrees * std::numbers::pi_v<float> / 180.0f;
  const float cs = std::cos(rad), sn = std::sin(rad);
  const float cx = static_cast<float>(w) / 2.0f, cy = static_cast<float>(h) / 2.0f;
  const float max_x = static_cast<float>(w) - 1.0f, max_y = static_cast<float>(h) - 1.0f;
  const std::uint8_t* s = src.u8().data();
  std::uint8_t* d = out.u8().data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Pixel centres, turned back into the source.
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      // The canvas position is turned the opposite way to find its source, so each output pixel
      // gets exactly one value and no holes appear. With y growing downwards, 90 degrees on a 4x4
      // picture sends output (3,0), where dx is 1.5 and dy is -1.5, to source (0,0).
      const float sx = cs * dx + sn * dy + cx - 0.5f;
      const float sy = -sn * dx + cs * dy + cy - 0.5f;
      std::uint8_t* o = d + (std::size_t{y} * w + x) * 4;
      if (sx < -0.5f || sy < -0.5f || sx > max_x + 0.5f || sy > max_y + 0.5f) {
        o[0] = o[1] = o[2] = 0;
        o[3] = 255;
        continue;
      }
      // Clamping also keeps the casts below from seeing a negative number, and x1 and y1 stop at
      // the last column and row so the blend never reads past the buffer.
      const float px = std::clamp(sx, 0.0f, max_x), py = std::clamp(sy, 0.0f, max_y);
      const std::uint32_t x0 = static_cast<std::uint32_t>(px), y0 = static_cast<std::uint32_t>(py);
      const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
      for (std::size_t c = 0; c < 4; ++c) {
        auto at = [&](std::uint32_t xx, std::uint32_t yy) {
          return static_cast<float>(s[(std::size_t{yy} * w + xx) * 4 + c]);
        };
        const float top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
        const float bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
        o[c] = static_cast<std::uint8_t>(std::clamp(std::round(top * (1 - fy) + bottom * fy), 0.0f, 255.0f));
      }
    }
  }
  return out;
}

// The cut's start and length along one side of `size` pixels.
std::pair<std::uint32_t, std::uint32_t> span(float start, float length, std::uint32_t size) {
  const auto sz = static_cast<float>(size);
  // The start rounds down and is held to `size`, so that `size - first` cannot wrap below zero.
  const auto first = std::min<std::uint32_t>(saturating_cast<std::uint32_t>(std::clamp(start, 0.0f, 1.0f) * sz), size);
  auto len =
      std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::round(std::clamp(length, 0.001f, 1.0f) * sz)), 1);
  // A cut running over the far edge is shortened: start 0.75 and length 0.5 of 200 pixels give 150
  // and 100, then 50.
  len = std::min(len, size - first);
  // A start of 1.0 leaves no length, so the last pixel is returned instead. `size` must not be 0
  // here, which apply_crop ensures.
  return {std::min(first, size - 1), std::max<std::uint32_t>(len, 1)};
}

// The rectangle must lie inside the image, since nothing is checked here; span provides that.
DecodedImage cut(const DecodedImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
  DecodedImage out = DecodedImage::uninitialized(w, h, image.layout);
  const std::size_t pixel_bytes =
      static_cast<std::size_t>(image.channels()) * imaging::bytes_per_sample(imaging::sample_type(image.layout));
  std::visit(
      [&](const auto& src) {
        using Buffer = std::decay_t<decltype(src)>;
        // Both images share a layout and so must hold the same buffer type; std::get would throw
        // otherwise.
        auto& dst = std::get<Buffer>(out.samples);
        const std::size_t per_pixel = pixel_bytes / sizeof(typename Buffer::value_type);
        for (std::uint32_t y = 0; y < h; ++y) {
          const auto* from = src.data() + ((std::size_t{top} + y) * image.width + left) * per_pixel;
          std::memcpy(dst.data() + std::size_t{y} * w * per_pixel, from, std::size_t{w} * pixel_bytes);
        }
      },
      image.samples);
  return out;
}

}  // namespace

DecodedImage apply_crop(DecodedImage image, const CropRecord& crop) {
  if (!is_active(crop) || image.width == 0 || image.height == 0) return image;
  // std::clamp would pass a NaN through, so a non-finite angle becomes 0 first.
  const float angle = std::clamp(std::isfinite(crop.rotation_deg) ? crop.rotation_deg : 0.0f, -45.0f, 45.0f);
  if (std::fabs(angle) >= 0.01f) image = rotate_rgba(imaging::to_rgba8(image), angle);
  const auto [left, w] = span(crop.crop_x, crop.crop_w, image.width);
  const auto [top, h] = span(crop.crop_y, crop.crop_h, image.height);
  if (left == 0 && top == 0 && w == image.width && h == image.height) return image;
  return cut(image, left, top, w, h);
}

}  // namespace tvl::processing::adjust
