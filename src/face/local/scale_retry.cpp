/*
 * Decides whether a picture gets another detection pass, lays it on a larger square canvas and
 * carries the faces found there back to the picture. The canvas records its offset and scale; the
 * way back subtracts the offset first, then scales. It must therefore be the canvas made from that
 * same picture.
 */
#include "face/local/scale_retry.h"

#include <algorithm>
#include <cstring>

#include "imaging/resize.h"

namespace tvl::face::local {

bool wants_scale_retry(const imaging::DecodedImage& rgb, ScaleRetry retry) {
  switch (retry) {
    case ScaleRetry::Always:
      return true;
    case ScaleRetry::SmallPhotos:
      // A short side of exactly 640 gets no retry.
      return std::min(rgb.width, rgb.height) < kSmallPhotoSide;
    case ScaleRetry::Off:
      return false;
  }
  return false;
}

RetryCanvas retry_canvas(const imaging::DecodedImage& rgb, std::uint32_t factor, std::uint32_t input_side,
                         std::uint8_t fill) {
  const bool shrink = std::max(rgb.width, rgb.height) > input_side;
  const imaging::DecodedImage shrunk =
      shrink ? imaging::resize_rgb_to_fit(rgb, input_side, imaging::ResizeFilter::Bilinear) : imaging::DecodedImage{};
  const imaging::DecodedImage& picture = shrink ? shrunk : rgb;
  // A 1000 × 500 picture shrunk to 640 × 320 with factor 2 gets side 1280, offsets 320 and 480,
  // and 1.5625 picture pixels per canvas pixel.
  const std::uint32_t side = factor * std::max(picture.width, picture.height);
  RetryCanvas out;
  out.offset_x = (side - picture.width) / 2;
  out.offset_y = (side - picture.height) / 2;
  // One ratio per axis, because rounding the shrunk sides to whole pixels can make them differ
  // slightly.
  out.picture_per_canvas_x = static_cast<double>(rgb.width) / picture.width;
  out.picture_per_canvas_y = static_cast<double>(rgb.height) / picture.height;
  imaging::PixelBuffer<std::uint8_t> pixels(std::size_t{side} * side * 3, fill);
  const std::size_t row = std::size_t{picture.width} * 3;
  const auto& src = picture.u8();
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // Canvas rows can be longer than picture rows, so each is copied on its own and the border
    // keeps `fill`.
    std::memcpy(pixels.data() + ((std::size_t{y} + out.offset_y) * side + out.offset_x) * 3, src.data() + y * row, row);
  }
  out.image = imaging::DecodedImage::rgb8(side, side, std::move(pixels));
  return out;
}

std::vector<DetectedFace> faces_on_picture(std::vector<DetectedFace> faces, const RetryCanvas& canvas,
                                           std::uint32_t width, std::uint32_t height) {
  const double side = canvas.image.width;
  const double sx = canvas.picture_per_canvas_x;
  const double sy = canvas.picture_per_canvas_y;
  const auto px = [&](double x) { return (x - canvas.offset_x) * sx; };
  const auto py = [&](double y) { return (y - canvas.offset_y) * sy; };
  const auto fraction = [](double v, double of) { return static_cast<float>(std::clamp(v / of, 0.0, 1.0)); };
  for (DetectedFace& f : faces) {
    // Landmarks arrive in canvas pixels but boxes as fractions of the canvas, so only boxes are
    // multiplied by `side`.
    for (auto& p : f.landmarks) p = {static_cast<float>(px(p.x)), static_cast<float>(py(p.y))};
    // With side 1280, offset 320 and ratio 1.5625, a box x of 0.5 becomes 640, then 500. Sizes
    // take the scale but no offset.
    const double x = px(f.x * side);
    const double y = py(f.y * side);
    f.w = fraction(f.w * side * sx, width);
    f.h = fraction(f.h * side * sy, height);
    f.x = fraction(x, width);
    f.y = fraction(y, height);
  }
  return faces;
}

}  // namespace tvl::face::local
