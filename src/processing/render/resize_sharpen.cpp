/*
 * Picks output dimensions, resamples pictures to them, and sharpens by boosting the difference
 * between brightness and a blurred copy of it. resize_to_long_edge takes its size from target_size
 * and resamples only when that differs from the current one. sharpen turns a level into a
 * strength, derives the blur width from the picture's size and lets unsharp_mask change the pixels
 * in place. No state is shared, but the blur width depends on the dimensions given, so sharpening
 * belongs after resizing.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/saturating_cast.h"
#include "base/text.h"
#include "imaging/resize.h"
#include "processing/render/render.h"

namespace tvl::processing::render {

std::optional<SharpenLevel> parse_sharpen_level(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim_ascii_space(text));
  if (word.empty() || word == "off") return SharpenLevel::Off;
  if (word == "low") return SharpenLevel::Low;
  if (word == "standard") return SharpenLevel::Standard;
  if (word == "high") return SharpenLevel::High;
  return std::nullopt;
}

std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t w, std::uint32_t h, std::int64_t long_edge,
                                                    bool dont_enlarge) {
  const std::uint32_t longer = std::max(w, h);
  if (long_edge <= 0 || longer == 0 || long_edge == longer || (long_edge > longer && dont_enlarge)) return {w, h};
  const auto edge = static_cast<std::uint32_t>(std::min<std::int64_t>(long_edge, 4294967295));
  if (w == h) return {edge, edge};
  const double shorter = std::min(w, h);
  // 6000x4000 with an edge of 2048 gives 1365.33, rounded to 1365. The lower bound keeps very thin
  // pictures alive: 10000x2 at 1000 would round to 0 and becomes 1.
  const auto other = std::clamp<std::uint32_t>(
      saturating_cast<std::uint32_t>(std::round(static_cast<double>(edge) * shorter / longer)), 1, 4294967295u);
  return w > h ? std::pair{edge, other} : std::pair{other, edge};
}

imaging::DecodedImage resize_to_long_edge(imaging::DecodedImage image, std::int64_t long_edge, bool dont_enlarge) {
  const auto [w, h] = target_size(image.width, image.height, long_edge, dont_enlarge);
  if (w == image.width && h == image.height) return image;
  // Resampling works on 8-bit samples; going through RGBA keeps any alpha. A picture that needs no
  // resize has already returned with its depth unchanged.
  if (imaging::sample_type(image.layout) != imaging::SampleType::U8) image = imaging::to_rgba8(image);
  return imaging::resample_u8(image, w, h, imaging::ResizeFilter::Lanczos3);
}

// Needs tightly packed pixels, at least three channels and a sigma above zero, which the kernel
// divides by.
void unsharp_mask(std::uint8_t* px, std::uint32_t width, std::uint32_t height, int channels, float sigma, float amount,
                  float threshold) {
  const std::size_t w = width, h = height, n = w * h, ch = static_cast<std::size_t>(channels);
  std::vector<float> luma(n), tmp(n), blurred(n);
  for (std::size_t i = 0; i < n; ++i) luma[i] = 0.299f * px[i * ch] + 0.587f * px[i * ch + 1] + 0.114f * px[i * ch + 2];
  // Three sigmas hold nearly all of the Gaussian: sigma 0.6 gives radius 2 and 5 weights, sigma 4
  // gives 12 and 25.
  const int r = std::max(static_cast<int>(std::ceil(3 * sigma)), 1);
  std::vector<float> kernel(static_cast<std::size_t>(2 * r + 1));
  float sum = 0;
  for (int j = -r; j <= r; ++j)
    sum += kernel[static_cast<std::size_t>(j + r)] = std::exp(-(j * j) / (2 * sigma * sigma));
  // Weights that sum to 1 keep flat areas at their own brightness, so their difference stays near
  // zero.
  for (float& k : kernel) k /= sum;
  // Signed, because x + j goes below zero at the left edge; clamping then repeats the border
  // pixel.
  const auto last_x = static_cast<std::ptrdiff_t>(w) - 1, last_y = static_cast<std::ptrdiff_t>(h) - 1;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float acc = 0;
      for (int j = -r; j <= r; ++j) {
        const auto xx =
            static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(x) + j, 0, last_x));
        acc += kernel[static_cast<std::size_t>(j + r)] * luma[y * w + xx];
      }
      tmp[y * w + x] = acc;
    }
  // The vertical pass reads the horizontal result. Two passes of 25 weights cost 50 products a
  // pixel instead of 625.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float acc = 0;
      for (int j = -r; j <= r; ++j) {
        const auto yy =
            static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(y) + j, 0, last_y));
        acc += kernel[static_cast<std::size_t>(j + r)] * tmp[yy * w + x];
      }
      blurred[y * w + x] = acc;
    }
  for (std::size_t i = 0; i < n; ++i) {
    const float d = luma[i] - blurred[i];
    // Small differences, such as faint noise, are left alone.
    if (std::fabs(d) <= threshold) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      // Red, green and blue get the same shift, and alpha is not touched. With d = 10 and amount
      // 1, a value of 250 reaches 260 and is held at 255.
      std::uint8_t& v = px[i * ch + c];
      v = static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(v) + d * amount), 0.0f, 255.0f));
    }
  }
}

imaging::DecodedImage sharpen(imaging::DecodedImage image, SharpenLevel level) {
  struct Strength {
    float amount, threshold;
  };
  // Indexed by the enum's value, so the rows must keep the order of SharpenLevel.
  static constexpr Strength kStrength[] = {{0, 0}, {0.5f, 4.0f}, {1.0f, 3.0f}, {1.5f, 2.0f}};
  if (level == SharpenLevel::Off || image.width == 0 || image.height == 0) return image;
  const Strength s = kStrength[static_cast<int>(level)];
  // The blur grows with the picture: 2000px gives 1.6, while 750px and below stay at 0.6 and
  // 5000px and above at 4.
  const float sigma = std::clamp(0.0008f * static_cast<float>(std::max(image.width, image.height)), 0.6f, 4.0f);
  if (image.layout != imaging::PixelLayout::Rgb8 && image.layout != imaging::PixelLayout::Rgba8)
    image = imaging::to_rgb8(image);
  unsharp_mask(image.u8().data(), image.width, image.height, image.channels(), sigma, s.amount, s.threshold);
  return image;
}

}  // namespace tvl::processing::render
