// The adjustment kernel on small generated images: the neutral fast path,
// golden values of exposure and white balance, the clamps, the curve, the
// colour stage and the local-contrast pass.
#include "processing/adjust/kernel.h"

#include <gtest/gtest.h>

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

DecodedImage flat(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  return DecodedImage::rgb8(w, h, std::move(px));
}

// A left-to-right ramp of every byte value, 256 × 2.
DecodedImage ramp() {
  // Both rows are equal, so pixel i and pixel i + 256 carry the same value, i.
  imaging::PixelBuffer<std::uint8_t> px(256 * 2 * 3);
  for (std::size_t y = 0; y < 2; ++y)
    for (std::size_t x = 0; x < 256; ++x)
      for (std::size_t c = 0; c < 3; ++c) px[(y * 256 + x) * 3 + c] = static_cast<std::uint8_t>(x);
  return DecodedImage::rgb8(256, 2, std::move(px));
}

// Starts from default sliders and lets the callback change only what a case is about; without a
// curve argument the curve stays empty.
AdjustRecord with(std::function<void(AdjustSliders&)> set, Curve curve = {}) {
  AdjustRecord r;
  set(r.sliders);
  r.curve = std::move(curve);
  return r;
}

// The index runs on across rows, so row y starts at y times the width. It assumes three 8-bit
// channels and does not fit a 16-bit or RGBA image.
std::array<std::uint8_t, 3> pixel(const DecodedImage& img, std::size_t i = 0) {
  return {img.u8()[i * 3], img.u8()[i * 3 + 1], img.u8()[i * 3 + 2]};
}

TEST(Kernel, NeutralRecordsReturnTheInputUntouched) {
  DecodedImage deep = DecodedImage::zeroed(3, 2, PixelLayout::Rgb16);
  deep.u16()[0] = 40000;
  // All twelve sliders sit just under the activity threshold and the curve is the identity, so
  // nothing may count as a change, even in sum.
  AdjustRecord barely = with(
      [](AdjustSliders& s) {
        for (float* v : {&s.temp, &s.tint, &s.exposure, &s.contrast, &s.highlights, &s.shadows, &s.whites, &s.blacks,
                         &s.vibrance, &s.saturation, &s.clarity, &s.texture})
          *v = 0.0004f;
      },
      {{0, 0}, {1, 1}});
  const DecodedImage same = apply_adjustments(deep, barely);
  // The 16-bit layout surviving shows that the image skipped the kernel, whose own output is
  // 8-bit. A single slider at 0.0006 is enough to lose the depth.
  EXPECT_EQ(same.layout, PixelLayout::Rgb16);
  EXPECT_EQ(same.u16()[0], 40000);

  barely.sliders.exposure = 0.0006f;
  EXPECT_EQ(apply_adjustments(deep, barely).layout, PixelLayout::Rgb8);
}

TEST(Kernel, ExposureAndWhiteBalanceWorkInLinearLight) {
  // Values computed independently from the sRGB transfer function.
  struct Case {
    const char* label;
    AdjustRecord record;
    std::array<std::uint8_t, 3> want;
  };
  // For one stop up, 128 is about 0.216 in linear light; doubled to 0.432 and encoded again it
  // gives 176. Halved to 0.108 it gives 92. Doubling the stored byte instead would have clipped at
  // 255.
  const Case cases[] = {
      {"one stop up", with([](AdjustSliders& s) { s.exposure = 1; }), {176, 176, 176}},
      {"one stop down", with([](AdjustSliders& s) { s.exposure = -1; }), {92, 92, 92}},
      {"warmer: red up, blue down", with([](AdjustSliders& s) { s.temp = 50; }), {134, 128, 122}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pixel(apply_adjustments(flat(2, 2, 128, 128, 128), c.record)), c.want) << c.label;
}

TEST(Kernel, SlidersAreClampedToTheirRanges) {
  struct Case {
    const char* label;
    AdjustRecord beyond;
    AdjustRecord limit;
  };
  const Case cases[] = {
      {"exposure +10 acts as +5", with([](AdjustSliders& s) { s.exposure = 10; }),
       with([](AdjustSliders& s) { s.exposure = 5; })},
      {"temp 250 acts as 100", with([](AdjustSliders& s) { s.temp = 250; }),
       with([](AdjustSliders& s) { s.temp = 100; })},
      {"contrast 0.0004 is skipped beside highlights", with([](AdjustSliders& s) {
         s.contrast = 0.0004f;
         s.highlights = 50;
       }),
       with([](AdjustSliders& s) { s.highlights = 50; })},
  };
  // Comparing the tables instead of a rendered image covers every input value at once.
  for (const auto& c : cases) EXPECT_EQ(tone_tables(c.beyond), tone_tables(c.limit)) << c.label;
  // Exposures 4 and 5 still differ, so the equality of 10 and 5 above comes from the limit and not
  // from tables that are already saturated.
  EXPECT_NE(tone_tables(with([](AdjustSliders& s) { s.exposure = 4; })),
            tone_tables(with([](AdjustSliders& s) { s.exposure = 5; })));
}

TEST(Kernel, TablesNeverFallAsTheInputRises) {
  // These sliders pull against each other: shadows are raised while highlights and whites are
  // lowered, which could make a brighter input come out darker than its neighbour.
  const auto tables = tone_tables(with([](AdjustSliders& s) {
    s.contrast = 100;
    s.highlights = -100;
    s.whites = -100;
    s.shadows = 100;
  }));
  for (const auto& t : tables)
    for (std::size_t i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
}

TEST(Kernel, CurvesShapeEveryChannel) {
  const DecodedImage line = apply_adjustments(ramp(), with([](AdjustSliders&) {}, {{0, 0.1f}, {1, 0.9f}}));
  for (std::size_t i = 0; i < 256; ++i) {
    // The table works in fractions, so the result is scaled to bytes. Rounding to a byte costs up
    // to 0.5, and the extra 0.01 in the tolerance covers float error.
    const float want = (0.1f + 0.8f * static_cast<float>(i) / 255.0f) * 255.0f;
    EXPECT_NEAR(pixel(line, i)[1], want, 0.51f) << i;
  }
  // One point makes a constant curve, so every input becomes 0.7 × 255 = 178.5, rounded up to 179.
  // The loop covers all 512 pixels of both rows.
  const DecodedImage flat_grey = apply_adjustments(ramp(), with([](AdjustSliders&) {}, {{0.5f, 0.7f}}));
  for (std::size_t i = 0; i < 512; ++i)
    EXPECT_EQ(pixel(flat_grey, i), (std::array<std::uint8_t, 3>{179, 179, 179})) << i;
}

TEST(Kernel, SaturationMinusOneHundredGivesTheLuma) {
  const DecodedImage grey = apply_adjustments(flat(2, 1, 200, 100, 50), with([](AdjustSliders& s) {
                                                s.saturation = -100;
                                                s.vibrance = 80;
                                              }));
  // 42.52 + 71.52 + 3.61 = 117.65, which rounds to 118. The weights apply to the stored byte
  // values, not to linear light, and vibrance at 80 must not bring any colour back.
  const int luma = static_cast<int>(std::lround((0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50)));
  EXPECT_EQ(pixel(grey), (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(luma), static_cast<std::uint8_t>(luma),
                                                      static_cast<std::uint8_t>(luma)}));
}

TEST(Kernel, AlphaIsCompositedOverWhite) {
  // Zeroed pixels are black with alpha 0, so only the white behind them may show. A quarter of
  // white's linear light encodes to 137.
  DecodedImage clear = DecodedImage::zeroed(1, 1, PixelLayout::Rgba8);
  const DecodedImage out = apply_adjustments(clear, with([](AdjustSliders& s) { s.exposure = -2; }));
  EXPECT_EQ(out.layout, PixelLayout::Rgb8);
  // White two stops down; the black stored under full transparency would stay 0.
  EXPECT_EQ(pixel(out), (std::array<std::uint8_t, 3>{137, 137, 137}));
}

TEST(Kernel, LocalContrastLeavesBlackAndWhiteAlone) {
  // Black and white halves with a grey band between them.
  DecodedImage img = flat(60, 20, 0, 0, 0);
  // Columns 0 to 19 stay black, 20 to 39 become 128 and 40 to 59 become 255. The checks below use
  // row 0, where pixel 20 is the first grey one.
  for (std::size_t y = 0; y < 20; ++y)
    for (std::size_t x = 20; x < 60; ++x)
      for (std::size_t c = 0; c < 3; ++c) img.u8()[(y * 60 + x) * 3 + c] = x < 40 ? 128 : 255;
  const DecodedImage out = apply_adjustments(img, with([](AdjustSliders& s) {
                                               s.clarity = 100;
                                               s.texture = 100;
                                             }));
  EXPECT_EQ(pixel(out, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(out, 59), (std::array<std::uint8_t, 3>{255, 255, 255}));
  // Mid-grey next to the black edge is pushed away from its blurred surroundings.
  EXPECT_GT(pixel(out, 20)[0], 128);
}

TEST(Kernel, ABaseOfAnotherSizeIsRebuilt) {
  DecodedImage img = flat(30, 20, 90, 120, 150);
  img.u8()[0] = 250;
  const AdjustRecord clarity = with([](AdjustSliders& s) { s.clarity = 60; });
  // 20 × 30 has as many pixels as 30 × 20, so comparing buffer lengths would accept this base;
  // width and height have to be compared. Its black contents would alter the result if they were
  // used.
  const LocalContrastBase wrong = local_contrast_base(flat(20, 30, 0, 0, 0));
  EXPECT_EQ(apply_adjustments(img, clarity, &wrong).u8(), apply_adjustments(img, clarity).u8());
}

TEST(Kernel, SmallImagesKeepAnUnblurredTextureLayer) {
  DecodedImage gray = DecodedImage::zeroed(200, 10, PixelLayout::L8);
  gray.u8()[5] = 255;
  EXPECT_EQ(large_blur(gray, 0.002f, 1600).u8(), gray.u8()) << "sigma 0.4 is below 0.5";
  // Sigma is a fraction of the long side: 200 × 0.015 = 3 pixels. The single bright pixel in
  // column 5 loses light and its neighbour gains some. The limit of 400 exceeds the width, so no
  // reduction takes place.
  const DecodedImage blurred = large_blur(gray, 0.015f, 400);
  EXPECT_LT(blurred.u8()[5], 255);
  EXPECT_GT(blurred.u8()[6], 0);
}

TEST(Kernel, LargeImagesAreBlurredAtTheLimitAndEnlargedBack) {
  DecodedImage gray = DecodedImage::zeroed(2000, 40, PixelLayout::L8);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 1000; x < 2000; ++x) gray.u8()[y * 2000 + x] = 255;
  // The long side of 2000 exceeds the limit of 400, so the blur runs on a reduced copy, yet the
  // result must have the original size.
  const DecodedImage blurred = large_blur(gray, 0.015f, 400);
  EXPECT_EQ(blurred.width, 2000u);
  EXPECT_EQ(blurred.height, 40u);
  EXPECT_LT(blurred.u8()[20 * 2000 + 1005], 250) << "the edge is softened";
  // Column 1990 is far from the step but only 10 pixels from the border. It stays at 255 only if
  // the blur does not mix in darkness from outside the image.
  EXPECT_EQ(blurred.u8()[20 * 2000 + 1990], 255);
}

}  // namespace
}  // namespace tvl::processing::adjust
