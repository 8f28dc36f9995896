/*
 * Turns decoded pictures into 8-bit RGB and cuts parts out of 8-bit ones. Tone mapping passes over
 * a float picture twice: first it samples pixel maxima to pick a white level, then it blends each
 * channel onto white, scales, encodes and rounds it through the small helpers. Pictures with other
 * sample types take the shared conversions instead. Results are newly built and the input is left
 * untouched, so no state is kept between calls.
 */
#include "imaging/pixel_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tvl::imaging {

namespace {

constexpr std::size_t kToneSamples = 200000;

float max_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

float clamp01(float v) {
  // NaN passes through here and through srgb_encode; saturate_byte finally makes it 0.
  if (std::isnan(v)) return v;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float srgb_encode(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

// The integer part of x, clamped to a byte; NaN gives 0.
std::uint8_t saturate_byte(float x) {
  // The negated test also catches NaN, whose cast to an integer would be undefined, as would that
  // of an out-of-range value.
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

DecodedImage tone_map_to_rgb8(const DecodedImage& image) {
  if (sample_type(image.layout) != SampleType::F32) return to_rgb8(image);
  const std::size_t ch = static_cast<std::size_t>(image.channels());
  const bool alpha = ch == 4;
  const PixelBuffer<float>& px = image.f32();
  const std::size_t pixels = image.pixel_count();

  // 24,000,000 pixels give a stride of 120 and 200,000 samples; below 400,000 pixels the stride is
  // 1 and every pixel is looked at.
  const std::size_t stride = std::max<std::size_t>(1, pixels / kToneSamples);
  std::vector<float> samples;
  samples.reserve(pixels / stride + 1);
  for (std::size_t i = 0; i < pixels; i += stride) {
    const float* p = px.data() + i * ch;
    const float m = max_ignoring_nan(max_ignoring_nan(p[0], p[1]), p[2]);
    if (std::isfinite(m)) samples.push_back(m);
  }
  std::sort(samples.begin(), samples.end());
  float white = 1.0f;
  if (!samples.empty()) {
    std::size_t index = static_cast<std::size_t>(static_cast<float>(samples.size()) * 0.995f);
    // 200,000 samples give index 199,000; the clamp keeps float rounding from stepping past the
    // end.
    index = std::min(index, samples.size() - 1);
    white = samples[index];
  }
  const float s = white > 1.0f ? 1.0f / white : 1.0f;

  PixelBuffer<std::uint8_t> out(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const float* p = px.data() + i * ch;
    const float a = clamp01(alpha ? p[3] : 1.0f);
    for (std::size_t c = 0; c < 3; ++c) {
      const float value = std::isfinite(p[c]) ? p[c] : 0.0f;
      // The background is 1/s so that it is exactly 1 after scaling: with white at 4, s is 0.25
      // and a fully transparent pixel gives 4 * 0.25 = 1.
      const float v = clamp01((value * a + (1.0f - a) * (1.0f / s)) * s);
      out[i * 3 + c] = saturate_byte(srgb_encode(v) * 255.0f + 0.5f);
    }
  }
  return DecodedImage::rgb8(image.width, image.height, std::move(out));
}

DecodedImage to_rgb8_on_white(const DecodedImage& image) {
  if (!has_alpha(image.layout)) return to_rgb8(image);
  const DecodedImage rgba = to_rgba8(image);
  const std::size_t pixels = rgba.pixel_count();
  PixelBuffer<std::uint8_t> out(pixels * 3);
  const std::uint8_t* s = rgba.u8().data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned a = s[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned v = s[i * 4 + c];
      // Adding 127 rounds to nearest: v = 100 at a = 128 gives (32385 + 12800 + 127) / 255 = 177.
      out[i * 3 + c] =
          a == 255 ? static_cast<std::uint8_t>(v) : static_cast<std::uint8_t>((255 * (255 - a) + v * a + 127) / 255);
    }
  }
  return DecodedImage::rgb8(rgba.width, rgba.height, std::move(out));
}

}  // namespace tvl::imaging

namespace tvl::imaging {

Result<DecodedImage> crop(const DecodedImage& image, PixelRect region) {
  region.right = std::min(region.right, image.width);
  region.bottom = std::min(region.bottom, image.height);
  if (region.left >= region.right || region.top >= region.bottom || sample_type(image.layout) != SampleType::U8) {
    return Error("cutting a part: nothing of it is in the picture");
  }
  const std::size_t channels = static_cast<std::size_t>(image.channels());
  DecodedImage out = DecodedImage::uninitialized(region.right - region.left, region.bottom - region.top, image.layout);
  const std::size_t row = std::size_t{out.width} * channels;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // The row index is widened before the multiplication, so the offset is not computed in 32
    // bits; top + y stays below the clamped bottom.
    std::memcpy(out.u8().data() + row * y,
                image.u8().data() + (std::size_t{region.top + y} * image.width + region.left) * channels, row);
  }
  return out;
}

}  // namespace tvl::imaging
