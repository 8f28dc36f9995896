/*
 * Measures decoded frames by walking their bytes three per pixel, so callers must hand over packed
 * 8-bit RGB. The histogram and the automatic tone values share one luma function and therefore
 * agree on how bright a pixel is. Exposure and white balance convert to linear light first,
 * because their ratios only hold there. No state survives a call, and images are only read.
 */
#include "features/edits/measure.h"

#include <algorithm>
#include <cmath>

namespace tvl::features::edits {
namespace {

constexpr const char* kNotGrey = "Pick a mid-grey that isn't black or blown out";

// Expects c in 0..1 and uses the sRGB curve's straight piece near black; 0.5 comes out at about
// 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// A value with no finite text becomes 0, so the list keeps its three entries in channel order.
std::vector<double> fractions(const std::array<float, 3>& v) {
  std::vector<double> out;
  for (const float f : v) out.push_back(f32_shown(f).value_or(0));
  return out;
}

std::vector<std::int64_t> bins(const std::array<std::uint32_t, 64>& v) { return {v.begin(), v.end()}; }

}  // namespace

// The weights add up to 1, so greys keep their level; pure green 255 gives 182.376, stored as 182.
std::uint8_t histogram_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float l = (0.7152f * g + 0.2126f * r) + 0.0722f * b;
  return static_cast<std::uint8_t>(std::clamp(std::round(l), 0.0f, 255.0f));
}

AdjustHistogram compute_histogram(const imaging::DecodedImage& rgb) {
  AdjustHistogram h;
  std::array<std::uint32_t, 3> lo{}, hi{};
  const auto& px = rgb.u8();
  for (std::size_t i = 0, n = rgb.pixel_count(); i < n; ++i) {
    const std::uint8_t r = px[i * 3], g = px[i * 3 + 1], b = px[i * 3 + 2];
    // Four levels share a bin: 255 / 4 is 63, the last index, so no level can run past the array.
    ++h.r[r / 4];
    ++h.g[g / 4];
    ++h.b[b / 4];
    ++h.luma[histogram_luma(r, g, b) / 4];
    const std::uint8_t c[3] = {r, g, b};
    for (std::size_t k = 0; k < 3; ++k) {
      if (c[k] <= 1) ++lo[k];
      if (c[k] >= 254) ++hi[k];
    }
  }
  h.total = rgb.width * rgb.height;
  // The test on the total keeps an empty frame from dividing by zero.
  for (std::size_t k = 0; k < 3 && h.total > 0; ++k) {
    h.clip_lo[k] = static_cast<float>(lo[k]) / static_cast<float>(h.total);
    h.clip_hi[k] = static_cast<float>(hi[k]) / static_cast<float>(h.total);
  }
  return h;
}

// Goes through the shortest text because a plain widening of 0.35f would show as
// 0.3499999940395355.
std::optional<double> f32_shown(float value) {
  const Json shown = f32_shortest_json(value);
  if (shown.is_null()) return std::nullopt;
  return shown.get<double>();
}

HistogramAnswer histogram_answer(const AdjustHistogram& h) {
  return HistogramAnswer{
      .r = bins(h.r),
      .g = bins(h.g),
      .b = bins(h.b),
      .luma = bins(h.luma),
      .clip_lo = fractions(h.clip_lo),
      .clip_hi = fractions(h.clip_hi),
      .total = h.total,
  };
}

processing::adjust::AdjustSliders auto_tone(const imaging::DecodedImage& rgb) {
  processing::adjust::AdjustSliders s;
  std::array<std::uint64_t, 256> bins{};
  double sat_sum = 0;
  std::uint64_t sat_count = 0;
  const auto& px = rgb.u8();
  const std::size_t n = rgb.pixel_count();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t r = px[i * 3], g = px[i * 3 + 1], b = px[i * 3 + 2];
    ++bins[histogram_luma(r, g, b)];
    const std::uint8_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // Black has no saturation ratio and is left out of the mean as well as the division; (200,
    // 100, 50) adds 150 / 200 = 0.75.
    if (mx > 0) {
      sat_sum += static_cast<float>(mx - mn) / static_cast<float>(mx);
      ++sat_count;
    }
  }
  if (n == 0) return s;
  const float total = static_cast<float>(n);
  // Answers the lowest level where the running count reaches the share p. The threshold is at
  // least one pixel: with 100 pixels and p = 0.001 it would otherwise truncate to 0 and level 0
  // would match even when empty.
  auto percentile = [&](float p) {
    const auto threshold = static_cast<std::uint64_t>(std::max(total * p, 1.0f));
    std::uint64_t seen = 0;
    for (std::size_t l = 0; l < 256; ++l) {
      seen += bins[l];
      if (seen >= threshold) return static_cast<float>(l);
    }
    return 255.0f;
  };
  const float lo = percentile(0.001f), hi = percentile(0.995f), p99 = percentile(0.99f), med = percentile(0.5f);
  // A darkest level of 17 gives -20, and the cap of -40 is reached at 34.
  if (lo > 8) s.blacks = std::max(-40.0f, -300.0f * lo / 255.0f);
  if (hi < 245) s.whites = std::min(40.0f, std::max(0.0f, 300.0f * (1.0f - hi / 255.0f)));
  // Both candidates are in stops, one for the median and one for the 99th percentile. Taking the
  // smaller keeps a dark median from lifting the bright end past its own target.
  if (med > 0.5f) {
    const float a = std::log2(0.14731899f / std::max(srgb_to_linear(med / 255.0f), 0.0001f));
    const float b = std::log2(0.827571f / std::max(srgb_to_linear(std::max(p99 / 255.0f, 0.004f)), 0.0001f));
    s.exposure = std::clamp(std::min(a, b), -1.0f, 1.0f);
  }
  const float range = std::max(hi - lo, 0.0f);
  // A range of 150 gives 50 / 200 * 60 = 15.
  if (range < 200) s.contrast = std::min(40.0f, std::max(0.0f, (200.0f - range) / 200.0f * 60.0f));
  std::uint64_t bright = 0, dark = 0;
  for (std::size_t l = 248; l < 256; ++l) bright += bins[l];
  for (std::size_t l = 0; l <= 7; ++l) dark += bins[l];
  const float fh = static_cast<float>(bright) / total, fs = static_cast<float>(dark) / total;
  if (fh > 0.005f) s.highlights = std::max(-40.0f, -600.0f * fh);
  if (fs > 0.005f) s.shadows = std::min(40.0f, 600.0f * fs);
  if (sat_count > 0) {
    const float mean = static_cast<float>(sat_sum / static_cast<double>(sat_count));
    if (mean < 0.35f) s.vibrance = std::min(25.0f, std::max(0.0f, (0.35f - mean) * 120.0f));
  }
  return s;
}

Result<WhiteBalance> sample_white_balance(const imaging::DecodedImage& rgb, float x, float y) {
  const std::uint32_t w = rgb.width, h = rgb.height;
  if (w == 0 || h == 0) return Error("empty image");
  // A fraction of exactly 1 would land one past the last row or column, hence the limit.
  const auto row = std::min<std::int64_t>(static_cast<std::int64_t>(y * static_cast<float>(h)), h - 1);
  const auto col = std::min<std::int64_t>(static_cast<std::int64_t>(x * static_cast<float>(w)), w - 1);
  // A short side of 1500 gives radius 10; below 450 the radius is 2, a patch of 5 by 5 pixels
  // before clipping at the edges.
  std::int64_t radius = std::min(w, h) / 150;
  if (radius < 3) radius = 2;
  double sum[3] = {0, 0, 0};
  std::uint64_t count = 0;
  for (std::int64_t r = std::max<std::int64_t>(row - radius, 0); r <= std::min<std::int64_t>(row + radius, h - 1);
       ++r) {
    for (std::int64_t c = std::max<std::int64_t>(col - radius, 0); c <= std::min<std::int64_t>(col + radius, w - 1);
         ++c) {
      const std::size_t at = (static_cast<std::size_t>(r) * w + static_cast<std::size_t>(c)) * 3;
      for (std::size_t k = 0; k < 3; ++k) sum[k] += srgb_to_linear(static_cast<float>(rgb.u8()[at + k]) / 255.0f);
      ++count;
    }
  }
  const float red = static_cast<float>(sum[0] / static_cast<double>(count));
  const float green = static_cast<float>(sum[1] / static_cast<double>(count));
  const float blue = static_cast<float>(sum[2] / static_cast<double>(count));
  // One channel near full is enough to refuse, while darkness refuses only when all three are low.
  if (red > 0.98f || green > 0.98f || blue > 0.98f || std::max({red, green, blue}) < 0.005f) return Error(kNotGrey);
  // Solves (1 + 0.2s) * red = (1 - 0.2s) * blue. Red 0.25 and blue 0.20 give s = -0.556, which
  // brings both to 0.222; the tint then moves green and that mean m toward each other.
  const float s = std::clamp((blue - red) / ((blue + red) * 0.2f), -1.0f, 1.0f);
  const float m = ((1 + 0.2f * s) * red + (1 - 0.2f * s) * blue) * 0.5f;
  const float t = std::clamp((green - m) / (0.05f * m + 0.15f * green), -1.0f, 1.0f);
  return WhiteBalance{100 * s, 100 * t};
}

}  // namespace tvl::features::edits
