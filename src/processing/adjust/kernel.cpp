/*
 * Slider and curve settings are applied to 8-bit RGB pixels in a fixed order: local contrast, then
 * one lookup table per channel, then vibrance and saturation. Local contrast compares each pixel's
 * brightness with two blurred copies, which a caller may compute beforehand and pass in. The blurs
 * are box passes, run on a reduced picture when the original is large. Tone settings are baked
 * into tables because they treat each channel value independently, while the last stage needs all
 * three channels of a pixel together.
 */
#include "processing/adjust/kernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "processing/adjust/curve.h"

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

float clamp1(float v) { return std::clamp(v, -1.0f, 1.0f); }

// v × 255 rounded half away from zero, within 0..255.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255.0f), 0.0f, 255.0f)); }

// Widths of the three boxes whose succession approximates a Gaussian of
// standard deviation sigma.
std::array<int, 3> box_sizes(float sigma) {
  // Some boxes take the odd width below the ideal and the rest the next odd width, so their
  // combined spread comes close to sigma. For sigma 3.2 the ideal is about 6.48, wl is 5, wu is 7
  // and m rounds from 0.88 to 1, giving 5, 7, 7.
  constexpr int n = 3;
  const float ideal = std::sqrt(12.0f * sigma * sigma / n + 1.0f);
  int wl = static_cast<int>(std::floor(ideal));
  // Odd widths give every box a centre sample and a whole radius.
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const float m_ideal = (12.0f * sigma * sigma - n * wl * wl - 4.0f * n * wl - 3.0f * n) / (-4.0f * wl - 4.0f);
  const int m = static_cast<int>(std::round(m_ideal));
  std::array<int, 3> sizes{};
  for (int i = 0; i < n; ++i) sizes[static_cast<std::size_t>(i)] = i < m ? wl : wu;
  return sizes;
}

// One box pass of radius r along lines of `count` samples `stride` apart,
// edges repeated.
void box_line(const float* in, float* out, int count, std::ptrdiff_t stride, int r) {
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  auto at = [&](int i) { return in[static_cast<std::ptrdiff_t>(std::clamp(i, 0, count - 1)) * stride]; };
  float sum = 0;
  // The window sum is built once and then slides, adding the sample that enters and dropping the
  // one that leaves, so the cost per sample does not grow with r. `in` and `out` must not overlap,
  // because samples behind the current one are read again.
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < count; ++i) {
    out[static_cast<std::ptrdiff_t>(i) * stride] = sum * scale;
    sum += at(i + r + 1) - at(i - r);
  }
}

void box_blur(std::vector<float>& px, int w, int h, int r) {
  if (r <= 0) return;
  // Rows go into the scratch buffer and columns come back from it, which keeps the two sides of
  // each pass apart.
  std::vector<float> tmp(px.size());
  for (int y = 0; y < h; ++y)
    box_line(px.data() + static_cast<std::ptrdiff_t>(y) * w, tmp.data() + static_cast<std::ptrdiff_t>(y) * w, w, 1, r);
  for (int x = 0; x < w; ++x) box_line(tmp.data() + x, px.data() + x, h, w, r);
}

DecodedImage gaussian(const DecodedImage& gray, float sigma) {
  const int w = static_cast<int>(gray.width), h = static_cast<int>(gray.height);
  // Samples stay in float through all three boxes, so rounding to bytes happens once.
  std::vector<float> px(gray.u8().begin(), gray.u8().end());
  for (int size : box_sizes(sigma)) box_blur(px, w, h, (size - 1) / 2);
  DecodedImage out = DecodedImage::uninitialized(gray.width, gray.height, PixelLayout::L8);
  for (std::size_t i = 0; i < px.size(); ++i)
    out.u8()[i] = static_cast<std::uint8_t>(std::clamp(std::round(px[i]), 0.0f, 255.0f));
  return out;
}

float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f; }

// `curve` tells whether the curve is active. Clarity, texture, vibrance and saturation are left
// out because apply_adjustments tests them for their own stages.
bool tone_active(const AdjustSliders& s, bool curve) {
  return curve || slider_active(s.temp) || slider_active(s.tint) || slider_active(s.exposure) ||
         slider_active(s.contrast) || slider_active(s.highlights) || slider_active(s.shadows) ||
         slider_active(s.whites) || slider_active(s.blacks);
}

void apply_tables(DecodedImage& rgb, const std::array<std::array<std::uint8_t, 256>, 3>& t) {
  auto& px = rgb.u8();
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = t[0][px[i]];
    px[i + 1] = t[1][px[i + 1]];
    px[i + 2] = t[2][px[i + 2]];
  }
}

void apply_vibrance_saturation(DecodedImage& rgb, const AdjustSliders& s) {
  const float vib = clamp1(s.vibrance / 100.0f);
  const float sat = 1.0f + clamp1(s.saturation / 100.0f);
  auto& px = rgb.u8();
  for (std::size_t i = 0; i < px.size(); i += 3) {
    const float r = px[i] / 255.0f, g = px[i + 1] / 255.0f, b = px[i + 2] / 255.0f;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // The spread relative to the largest channel, with black taken as 0 to avoid dividing by zero.
    const float chroma = mx > 0 ? (mx - mn) / mx : 0.0f;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Vibrance fades as a pixel gets more colourful: at +100 a chroma of 0.5 gives a factor of 1.5
    // and a chroma of 1 gives 1. Saturation at -100 makes k zero, leaving grey at brightness y.
    const float k = sat * (1.0f + vib * (1.0f - chroma));
    px[i] = to_byte(std::clamp(y + k * (r - y), 0.0f, 1.0f));
    px[i + 1] = to_byte(std::clamp(y + k * (g - y), 0.0f, 1.0f));
    px[i + 2] = to_byte(std::clamp(y + k * (b - y), 0.0f, 1.0f));
  }
}

}  // namespace

// `fraction` is the blur's sigma as a share of the longer side, so the look does not depend on
// resolution. With a limit of 400, a 6000x4000 picture shrinks to 400x267 and 0.015 gives sigma 6,
// equal to 90 pixels at full size.
DecodedImage large_blur(const DecodedImage& gray, float fraction, std::uint32_t limit) {
  const std::uint32_t m = std::max(gray.width, gray.height);
  if (m > limit) {
    const float f = static_cast<float>(limit) / static_cast<float>(m);
    const auto side = [&](std::uint32_t v) {
      // A very narrow picture could round to a side of 0, so at least one pixel is kept.
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(static_cast<float>(v) * f)));
    };
    const DecodedImage small = imaging::resize_gray(gray, side(gray.width), side(gray.height));
    return imaging::resize_gray(gaussian(small, fraction * static_cast<float>(limit)), gray.width, gray.height);
  }
  const float sigma = fraction * static_cast<float>(m);
  // Too small a blur to matter, so the input is copied: at 0.002 this covers pictures whose longer
  // side is under about 250 pixels.
  if (sigma < 0.5f) return DecodedImage{gray.width, gray.height, PixelLayout::L8, gray.u8()};
  return gaussian(gray, sigma);
}

LocalContrastBase local_contrast_base(const DecodedImage& rgb) {
  DecodedImage luma = DecodedImage::uninitialized(rgb.width, rgb.height, PixelLayout::L8);
  const auto& px = rgb.u8();
  for (std::size_t i = 0, n = rgb.pixel_count(); i < n; ++i) {
    const float l = 0.2126f * px[i * 3] + 0.7152f * px[i * 3 + 1] + 0.0722f * px[i * 3 + 2];
    luma.u8()[i] = static_cast<std::uint8_t>(std::clamp(std::round(l), 0.0f, 255.0f));
  }
  return {rgb.width, rgb.height, large_blur(luma, 0.015f, 400), large_blur(luma, 0.002f, 1600)};
}

// The base must match `rgb` in size and come from the same pixels before any change; this function
// indexes it without checking.
void apply_local_contrast(DecodedImage& rgb, float clarity, float texture, const LocalContrastBase& base) {
  const float kc_slider = 1.25f * clamp1(clarity / 100.0f);
  const float kt_slider = clamp1(texture / 100.0f);
  auto& px = rgb.u8();
  const auto& bc = base.clarity.u8();
  const auto& bt = base.texture.u8();
  for (std::size_t i = 0, n = rgb.pixel_count(); i < n; ++i) {
    float c[3] = {px[i * 3] / 255.0f, px[i * 3 + 1] / 255.0f, px[i * 3 + 2] / 255.0f};
    const float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    // Full strength at mid grey and none at black or white: y of 0.5 gives 1, y of 0.1 gives 0.36.
    const float w = 4.0f * y * (1.0f - y);
    // At -1 the detail is fully replaced by the blur; going lower would invert it, and the 1.25
    // factor could reach that.
    const float kc = std::max(kc_slider * w, -1.0f);
    const float kt = std::max(kt_slider * w, -1.0f);
    // With clarity 100, texture 0, y 0.5 and a blurred value of 0.4, y2 is 0.625 and the channels
    // are scaled by 1.25.
    const float y2 = std::clamp(y + kc * (y - bc[i] / 255.0f) + kt * (y - bt[i] / 255.0f), 0.0f, 1.0f);
    for (float& v : c) {
      // Scaling keeps the ratios between channels and so the hue. Near black the division would be
      // unstable, so the difference is added instead.
      v = y > 1.0f / 255.0f ? v * (y2 / y) : std::max(v + (y2 - y), 0.0f);
      v = std::clamp(v, 0.0f, 1.0f);
    }
    for (int k = 0; k < 3; ++k) px[i * 3 + static_cast<std::size_t>(k)] = to_byte(c[k]);
  }
}

std::array<std::array<std::uint8_t, 256>, 3> tone_tables(const AdjustRecord& record) {
  const AdjustSliders& s = record.sliders;
  const float t = clamp1(s.temp / 100.0f), n = clamp1(s.tint / 100.0f);
  // Exposure counts in stops: +1 doubles the linear light.
  const float e = std::pow(2.0f, std::clamp(s.exposure, -5.0f, 5.0f));
  const float c = clamp1(s.contrast / 100.0f);
  const float kh = 0.25f * clamp1(s.highlights / 100.0f), ks = 0.25f * clamp1(s.shadows / 100.0f);
  const float kw = 0.15f * clamp1(s.whites / 100.0f), kb = 0.15f * clamp1(s.blacks / 100.0f);
  // Red, green and blue in that order. Temp 100 with tint 0 gives 1.2, 1 and 0.8; positive tint
  // lowers green and lifts the other two.
  const std::array<float, 3> gains = {(1 + 0.05f * n) * (1 + 0.2f * t), 1 - 0.15f * n,
                                      (1 + 0.05f * n) * (1 - 0.2f * t)};
  const bool curve_on = curve_is_active(record.curve);
  std::array<float, 256> curve{};
  if (curve_on) curve = curve_table(normalize_curve(record.curve));
  std::array<std::array<std::uint8_t, 256>, 3> tables{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    for (int i = 0; i < 256; ++i) {
      // Gains multiply light, so they are applied to linear values before returning to sRGB.
      const float lin = std::max(srgb_to_linear(static_cast<float>(i) / 255.0f) * gains[ch] * e, 0.0f);
      const float sv = linear_to_srgb(lin);
      const float u = 1.0f - sv;
      // Squares spread shadows and highlights broadly, while fourth powers hold blacks and whites
      // near the ends. At sv 0.5, shadows +100 adds 0.0625 and blacks +100 only about 0.009.
      float v = sv + ks * u * u + kh * sv * sv + kb * u * u * u * u + kw * sv * sv * sv * sv;
      // The contrast term vanishes at 0, 0.5 and 1, so those values stay put; at full contrast
      // 0.75 rises to about 0.834.
      if (std::fabs(c) >= 5e-4f) v = v + (2 * v - 1) * 0.9f * c * v * (1 - v);
      if (curve_on) {
        const float pos = std::clamp(v, 0.0f, 1.0f) * 255.0f;
        const int j = static_cast<int>(std::floor(pos));
        // Entry 255 has no right neighbour to blend with, so it is read directly.
        if (j <= 254) {
          const float f = pos - static_cast<float>(j);
          v = (1 - f) * curve[static_cast<std::size_t>(j)] + f * curve[static_cast<std::size_t>(j) + 1];
        } else {
          v = curve[255];
        }
      }
      tables[ch][static_cast<std::size_t>(i)] = to_byte(std::clamp(v, 0.0f, 1.0f));
    }
    // Strong negative settings can fold bright tones over: with highlights and whites both at
    // -100, sv 0.95 gives about 0.602 but sv 1 gives 0.6. The running maximum keeps brighter input
    // from coming out darker.
    for (std::size_t i = 1; i < 256; ++i) tables[ch][i] = std::max(tables[ch][i], tables[ch][i - 1]);
  }
  return tables;
}

DecodedImage apply_adjustments(DecodedImage image, const AdjustRecord& record, const LocalContrastBase* base) {
  if (!is_active(record)) return image;
  const AdjustSliders& s = record.sliders;
  DecodedImage rgb = imaging::to_rgb8_on_white(image);
  if (slider_active(s.clarity) || slider_active(s.texture)) {
    // A base of another size is ignored and recomputed. Only the size is compared, so the caller
    // must pass one made from this same picture.
    if (base != nullptr && base->width == rgb.width && base->height == rgb.height) {
      apply_local_contrast(rgb, s.clarity, s.texture, *base);
    } else {
      apply_local_contrast(rgb, s.clarity, s.texture, local_contrast_base(rgb));
    }
  }
  // Tables come after local contrast, whose blurred base describes the pixels before toning.
  if (tone_active(s, curve_is_active(record.curve))) apply_tables(rgb, tone_tables(record));
  if (slider_active(s.vibrance) || slider_active(s.saturation)) apply_vibrance_saturation(rgb, s);
  return rgb;
}

}  // namespace tvl::processing::adjust
