// Tone mapping of float images (including real OpenEXR files), compositing
// onto white, and the resizer's size rules.
#include "imaging/pixel_ops.h"

#include <ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/preview_files.h"
#include "imaging/resize.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

// Builds a one-row RGBA float image whose width is a quarter of the sample count, so eight floats
// give 2 × 1. The samples replace the zeroed buffer whole, so pass complete groups of four or the
// buffer length no longer fits the width.
DecodedImage float_rgba(std::vector<float> samples) {
  DecodedImage image = DecodedImage::zeroed(static_cast<std::uint32_t>(samples.size() / 4), 1, PixelLayout::Rgba32F);
  image.f32().assign(samples.begin(), samples.end());
  return image;
}

// The strides given to setFrameBuffer count pixels, not bytes: 1 to the next pixel, width to the
// next row, so the vector must hold width × height pixels. The file is completed when it goes out
// of scope, so a caller may read it as soon as this returns.
void write_exr(const std::filesystem::path& path, int width, int height, const std::vector<Imf::Rgba>& pixels) {
  Imf::RgbaOutputFile file(path.c_str(), width, height, Imf::WRITE_RGBA);
  file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
  file.writePixels(height);
}

TEST(ToneMap, BrightestHalfPercentMapsToWhite) {
  TempDir dir;
  // 1000 pixels whose red rises in steps of 0.01: the 99.5th percentile
  // (index 995) becomes white and everything brighter clips.
  const int n = 1000;
  std::vector<Imf::Rgba> px(n);
  for (int i = 0; i < n; ++i)
    px[static_cast<std::size_t>(i)] = Imf::Rgba(static_cast<float>(i) / 100.0f, 0.0f, 0.0f, 1.0f);
  write_exr(dir / "ramp.exr", n, 1, px);
  auto image = decode_any(dir / "ramp.exr");
  ASSERT_TRUE(image.ok()) << image.error().message();
  // The decoder hands back the EXR already tone mapped, so the checks below index by three bytes
  // per pixel.
  ASSERT_EQ(image->layout, PixelLayout::Rgb8);
  const auto& out = image->u8();
  EXPECT_EQ(out[995 * 3], 255);
  EXPECT_EQ(out[999 * 3], 255);
  // Half of the white point lands mid-scale after the sRGB curve.
  EXPECT_GE(out[497 * 3], 186);
  // Pixel 497 holds 4.97 and the white point is 9.95, a ratio of about 0.4995. The sRGB curve
  // lifts that to about 0.735, or 187.4 of 255; the range leaves room for the half-float rounding
  // of EXR samples.
  EXPECT_LE(out[497 * 3], 189);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[995 * 3 + 1], 0);
}

TEST(ToneMap, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* label;
    std::vector<float> rgba;
    std::vector<std::uint8_t> expected;
  };
  // Linear 0.5 encodes to 0.735 × 255, about 188. Black at alpha 0.5 over white also gives 188,
  // because the blend happens in linear light before encoding; blending encoded values would give
  // 127 or 128. In the infinity case green still reaches 188, so the infinite red does not raise
  // the white point.
  const Case cases[] = {
      {"at or below 1.0 is only sRGB-encoded", {0.5f, 1.0f, 0.0f, 1.0f}, {188, 255, 0}},
      {"fully transparent becomes white",
       {0.2f, 0.0f, 0.7f, 0.0f, 0.5f, 0.5f, 0.5f, 1.0f},
       {255, 255, 255, 188, 188, 188}},
      {"all NaN has no sample and counts as black", {nan, nan, nan, 1.0f}, {0, 0, 0}},
      {"infinities count as zero", {inf, 0.5f, -inf, 1.0f}, {0, 188, 0}},
      {"half transparent over white", {0.0f, 0.0f, 0.0f, 0.5f}, {188, 188, 188}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DecodedImage out = tone_map_to_rgb8(float_rgba(c.rgba));
    EXPECT_EQ(out.u8(), c.expected);
  }
}

TEST(OnWhite, CompositesStraightAlpha) {
  DecodedImage rgba = DecodedImage::zeroed(4, 1, PixelLayout::Rgba8);
  // Four pixels: transparent, opaque black, black at alpha 128, and an opaque colour that must
  // pass unchanged. The third shows the blend on stored values: 255 × (255 - 128) / 255 = 127,
  // unlike the linear-light result of the tone mapper.
  rgba.u8() = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128, 200, 100, 50, 255};
  EXPECT_EQ(to_rgb8_on_white(rgba).u8(),
            (std::vector<std::uint8_t>{255, 255, 255, 0, 0, 0, 127, 127, 127, 200, 100, 50}));
  DecodedImage la16 = DecodedImage::zeroed(1, 1, PixelLayout::La16);
  la16.u16() = {0, 0};
  EXPECT_EQ(to_rgb8_on_white(la16).u8(), (std::vector<std::uint8_t>{255, 255, 255}));
  DecodedImage l16 = DecodedImage::zeroed(2, 1, PixelLayout::L16);
  // 0x8000 × 255 / 65535 is just over 127.5, so the 8-bit value is 128.
  l16.u16() = {65535, 0x8000};
  EXPECT_EQ(to_rgb8_on_white(l16).u8(), (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128}));
}

TEST(Resize, GrayTargetsAndCopies) {
  DecodedImage gray = DecodedImage::zeroed(20, 30, PixelLayout::L8);
  // The cast wraps at 256, so the 600 samples repeat the ramp 0 to 255 and a shifted or swapped
  // row would show in the copy check.
  for (std::size_t i = 0; i < gray.u8().size(); ++i) gray.u8()[i] = static_cast<std::uint8_t>(i);
  // A requested side of 0 is raised to 1 instead of giving an empty image.
  const DecodedImage zero_wide = resize_gray(gray, 0, 10);
  EXPECT_EQ(zero_wide.width, 1u);
  EXPECT_EQ(zero_wide.height, 10u);
  const DecodedImage same = resize_gray(gray, 20, 30);
  EXPECT_EQ(same.u8(), gray.u8());
  // A flat image stays flat at any size (weights are normalised).
  DecodedImage flat = DecodedImage::zeroed(17, 9, PixelLayout::L8);
  std::fill(flat.u8().begin(), flat.u8().end(), 77);
  // One shrink, one enlargement and a collapse to a single pixel, none keeping the 17 × 9
  // proportions.
  for (auto [w, h] : {std::pair{5u, 3u}, std::pair{40u, 31u}, std::pair{1u, 1u}}) {
    const DecodedImage r = resize_gray(flat, w, h);
    ASSERT_EQ(r.u8().size(), std::size_t{w} * h);
    EXPECT_TRUE(std::all_of(r.u8().begin(), r.u8().end(), [](std::uint8_t v) { return v == 77; }));
  }
}

TEST(DownscaleToFit, SizeRules) {
  struct Case {
    std::uint32_t w, h, limit;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> expected;
  };
  // The limit applies to the longer side, and an image already at the limit yields nothing. The
  // shorter side is scaled and cut down, not rounded: 10 × 1024 / 1025 is 9.99 and becomes 9. It
  // never falls below 1: 1 × 100 / 5000 would be 0.
  const Case cases[] = {
      {4000, 3000, 4000, std::nullopt},
      {4000, 3000, 512, std::pair{512u, 384u}},
      {4000, 3000, 2048, std::pair{2048u, 1536u}},
      {1, 5000, 100, std::pair{1u, 100u}},
      {3000, 4000, 1024, std::pair{768u, 1024u}},
      {1025, 10, 1024, std::pair{1024u, 9u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.limit);
    const DecodedImage image = DecodedImage::zeroed(c.w, c.h, PixelLayout::Rgb8);
    const auto out = downscale_to_fit(image, c.limit);
    // This must stop the case on a mismatch, since the size check further down dereferences both
    // optionals.
    ASSERT_EQ(out.has_value(), c.expected.has_value());
    if (!out) continue;
    EXPECT_EQ(out->layout, PixelLayout::Rgb8);
    EXPECT_EQ(std::pair(out->width, out->height), *c.expected);
  }
}

TEST(DownscaleToFit, DropsAlphaInsteadOfCompositing) {
  DecodedImage rgba = DecodedImage::zeroed(64, 64, PixelLayout::Rgba8);
  for (std::size_t i = 0; i < 64 * 64; ++i) {
    // Alpha is 0 everywhere, so compositing onto white would give 255 and weighting colour by
    // alpha would lose it. Only ignoring alpha keeps 10, 20, 30.
    rgba.u8()[i * 4] = 10, rgba.u8()[i * 4 + 1] = 20, rgba.u8()[i * 4 + 2] = 30, rgba.u8()[i * 4 + 3] = 0;
  }
  const auto out = downscale_to_fit(rgba, 16);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->u8()[0], 10);
  EXPECT_EQ(out->u8()[1], 20);
  EXPECT_EQ(out->u8()[2], 30);
}

TEST(DownscaleToFit, KeepsAPictureRecognisable) {
  // A half-black, half-white image keeps its halves after Lanczos3 and
  // bilinear shrinking (ringing stays near the edge).
  DecodedImage img = DecodedImage::zeroed(400, 200, PixelLayout::Rgb8);
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 200; x < 400; ++x) {
      for (int c = 0; c < 3; ++c) img.u8()[(y * 400 + x) * 3 + static_cast<std::size_t>(c)] = 255;
    }
  }
  // The second limit is 257 by integer division, giving a scale that is not a whole number,
  // whereas 100 shrinks by exactly four.
  for (std::uint32_t limit : {100u, 1030u / 4}) {
    const auto out = downscale_to_fit(img, limit);
    ASSERT_TRUE(out.has_value());
    const std::size_t w = out->width;
    // Samples row 5, two pixels in from the left and right borders. These lie far from the edge in
    // the middle, where the filter may overshoot, so exact 0 and 255 can be demanded.
    EXPECT_EQ(out->u8()[(5 * w + 2) * 3], 0);
    EXPECT_EQ(out->u8()[(5 * w + w - 3) * 3], 255);
  }
}

}  // namespace
}  // namespace tvl::imaging
