#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tvl::imaging {

namespace {

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float kernel(ResizeFilter filter, float x) {
  const float ax = std::fabs(x);
  if (filter == ResizeFilter::Bilinear) return ax < 1.0f ? 1.0f - ax : 0.0f;
  return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

float support(ResizeFilter filter) { return filter == ResizeFilter::Bilinear ? 1.0f : 3.0f; }

// For each output index: the first input index and the normalised weights.
struct Taps {
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<float> weights;  // `stride` per output index
  std::size_t stride = 0;
};

Taps make_taps(std::size_t in, std::size_t out, ResizeFilter filter) {
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float src_support = support(filter) * sratio;
  Taps taps;
  taps.stride = static_cast<std::size_t>(std::ceil(src_support * 2.0f)) + 2;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(out * taps.stride, 0.0f);
  for (std::size_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - src_support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + src_support));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, static_cast<std::int64_t>(in) - 1);
    std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, static_cast<std::int64_t>(in));
    right = std::min<std::int64_t>(right, left + static_cast<std::int64_t>(taps.stride));
    float* w = taps.weights.data() + o * taps.stride;
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float v = kernel(filter, (static_cast<float>(i) - (centre - 0.5f)) / sratio);
      w[i - left] = v;
      sum += v;
    }
    if (sum != 0.0f) {
      for (std::int64_t i = 0; i < right - left; ++i) w[i] /= sum;
    }
    taps.first[o] = static_cast<std::size_t>(left);
    taps.count[o] = static_cast<std::size_t>(right - left);
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  // Clamped first, so adding one half and truncating rounds to nearest.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v + 0.5f);
}

// The horizontal pass over one row of floats, with the channel count fixed
// at compile time so the inner loops unroll.
template <std::size_t CH>
void horizontal_pass(const Taps& taps, const float* row, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const float* wx = taps.weights.data() + x * taps.stride;
    const float* r = row + taps.first[x] * CH;
    float acc[CH] = {};
    for (std::size_t k = 0; k < taps.count[x]; ++k) {
      for (std::size_t c = 0; c < CH; ++c) acc[c] += wx[k] * r[k * CH + c];
    }
    for (std::size_t c = 0; c < CH; ++c) out[x * CH + c] = to_byte(acc[c]);
  }
}

}  // namespace

DecodedImage resample_u8(const DecodedImage& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t ch = static_cast<std::size_t>(image.channels());
  const std::size_t sw = image.width, sh = image.height;
  DecodedImage out = DecodedImage::zeroed(width, height, image.layout);
  const Taps vertical = make_taps(sh, height, filter);
  const Taps horizontal = make_taps(sw, width, filter);
  const std::uint8_t* src = image.u8().data();
  std::uint8_t* dst = out.u8().data();
  std::vector<float> row(sw * ch);
  for (std::size_t y = 0; y < height; ++y) {
    // Vertical pass into one row of floats, then the horizontal pass.
    std::fill(row.begin(), row.end(), 0.0f);
    const float* wy = vertical.weights.data() + y * vertical.stride;
    for (std::size_t k = 0; k < vertical.count[y]; ++k) {
      const std::uint8_t* s = src + (vertical.first[y] + k) * sw * ch;
      const float weight = wy[k];
      for (std::size_t i = 0; i < sw * ch; ++i) row[i] += weight * static_cast<float>(s[i]);
    }
    std::uint8_t* d = dst + y * std::size_t{width} * ch;
    switch (ch) {
      case 1:
        horizontal_pass<1>(horizontal, row.data(), d, width);
        break;
      case 2:
        horizontal_pass<2>(horizontal, row.data(), d, width);
        break;
      case 3:
        horizontal_pass<3>(horizontal, row.data(), d, width);
        break;
      default:
        horizontal_pass<4>(horizontal, row.data(), d, width);
        break;
    }
  }
  return out;
}

DecodedImage resize_rgb_to_fit(const DecodedImage& rgb, std::uint32_t limit, ResizeFilter filter) {
  if (std::max(rgb.width, rgb.height) <= limit) return rgb;
  const float factor = std::min(static_cast<float>(limit) / static_cast<float>(rgb.width),
                                static_cast<float>(limit) / static_cast<float>(rgb.height));
  const auto side = [&](std::uint32_t v) {
    const float scaled = static_cast<float>(v) * factor;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
  };
  return resample_u8(rgb, side(rgb.width), side(rgb.height), filter);
}

DecodedImage resize_gray(const DecodedImage& gray, std::uint32_t width, std::uint32_t height) {
  if (width == gray.width && height == gray.height) return gray;
  return resample_u8(gray, width, height, ResizeFilter::Bilinear);
}

}  // namespace tvl::imaging
