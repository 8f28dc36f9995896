// The resamplers' paths on images whose expected pixels can be worked out
// by hand, and the vector code's splits against the baseline code.
#include <gtest/gtest.h>

#include "face/local/tvl_align_resize.h"
#include "support/rgb_pixels.h"

namespace {

using namespace tvl::face::local;
using tvl_align::LinearMode;

using tvl::test::rgb_at;

std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c)
        px[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>((x * 7 + y * 13 + c * 50) & 0xff);
    }
  }
  return px;
}

TEST(ResizeArea, TwoByTwoBoxRoundsTheSum) {
  // A 2000 x 1500 image to 1000 x 750 takes the box path; the first block
  // holds 0, 1, 2, 3 in channel 0.
  std::vector<std::uint8_t> px(2000u * 1500u * 3, 9);
  px[0] = 0;
  px[3] = 1;
  px[2000 * 3] = 2;
  px[2000 * 3 + 3] = 3;
  auto out = tvl_align::resize_area(px, 2000, 1500, 1000, 750);
  ASSERT_EQ(out.pixels.size(), 1000u * 750u * 3);
  EXPECT_EQ(out.pixels[0], 2);
  EXPECT_EQ(out.pixels[1], 9);
}

TEST(ResizeArea, WholeFactorThreeAveragesNinePixels) {
  std::vector<std::uint8_t> px(6u * 3u * 3, 0);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) px[(y * 6 + x) * 3] = static_cast<std::uint8_t>(y * 3 + x);  // 0..8
  }
  auto out = tvl_align::resize_area(px, 6, 3, 2, 1);
  EXPECT_EQ(rgb_at(out.pixels, 2, 0, 0), 4);
  EXPECT_EQ(rgb_at(out.pixels, 2, 1, 0), 0);
}

TEST(ResizeArea, CellWiderThanOnePixelWeighsItsNeighbour) {
  // 1000 to 960 columns: output column 0 is 0.96 of column 0 and 0.04 of 1.
  std::vector<std::uint8_t> px(1000u * 3, 0);
  px[3] = 100;
  auto out = tvl_align::resize_area(px, 1000, 1, 960, 1);
  EXPECT_EQ(out.pixels[0], 4);
}

TEST(ResizeArea, ExactDoublingCopiesSourcePixels) {
  const auto px = gradient(480, 320);
  auto out = tvl_align::resize_area(px, 480, 320, 960, 640);
  ASSERT_EQ(out.width, 960u);
  for (std::uint32_t y = 0; y < 640; y += 37) {
    for (std::uint32_t x = 0; x < 960; x += 29) {
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(rgb_at(out.pixels, 960, x, y, c), rgb_at(px, 480, x / 2, y / 2, c)) << x << "," << y;
    }
  }
}

TEST(ResizeLinear, HalfPixelEdgesAndIdentity) {
  // 2:1 shrink: the first column averages source columns 0 and 1.
  std::vector<std::uint8_t> row = {10, 0, 0, 20, 0, 0, 30, 0, 0, 50, 0, 0};
  auto half = tvl_align::resize_linear(row, 4, 1, 2, 1, LinearMode::HalfPixel);
  EXPECT_EQ(half.pixels[0], 15);
  EXPECT_EQ(half.pixels[3], 40);
  // Enlargement: the last output column copies the last source column.
  auto big = tvl_align::resize_linear(row, 4, 1, 10, 1, LinearMode::HalfPixel);
  EXPECT_EQ(big.pixels[9 * 3], 50);
  EXPECT_EQ(big.pixels[0], 10);
  // Same size: unchanged.
  const auto px = gradient(37, 23);
  EXPECT_EQ(tvl_align::resize_linear(px, 37, 23, 37, 23, LinearMode::HalfPixel).pixels, px);
  EXPECT_EQ(tvl_align::resize_area(px, 37, 23, 37, 23).pixels, px);
}

TEST(ResizeArea, IntoALargerImageWritesOnlyItsRows) {
  // Each path of the area resize, written at column 3, row 2 of a wider
  // image: the rows equal resize_area's and every other byte is untouched.
  struct Case {
    const char* label;
    std::uint32_t w, h, ow, oh;
  };
  const Case cases[] = {{"2x2 box", 40, 30, 20, 15}, {"general shrink", 75, 41, 29, 17}, {"enlarge", 13, 9, 31, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto px = gradient(c.w, c.h);
    const auto want = tvl_align::resize_area(px, c.w, c.h, c.ow, c.oh);
    const std::size_t stride = (std::size_t{c.ow} + 7) * 3;
    const std::size_t origin = 2 * stride + 3 * 3;
    std::vector<std::uint8_t> canvas(stride * (c.oh + 5), 0xab);
    tvl_align::resize_area_into(px, c.w, c.h, c.ow, c.oh, std::span(canvas).subspan(origin), stride);
    for (std::size_t i = 0; i < canvas.size(); ++i) {
      const std::size_t y = i / stride;
      const std::size_t x = i % stride;
      const bool inside = y >= 2 && y < 2 + c.oh && x >= 9 && x < 9 + std::size_t{c.ow} * 3;
      const std::uint8_t expected = inside ? want.pixels[(y - 2) * c.ow * 3 + (x - 9)] : 0xab;
      ASSERT_EQ(canvas[i], expected) << "row " << y << ", byte " << x;
    }
  }
}

TEST(ResizeLinear, VectorCodeGivesTheBaselineBytes) {
  // The AVX2 code forms shrinks by two or more rows two output rows at a
  // time, straight from the source rows, and the rest from row buffers;
  // each split must give the bytes of the scalar baseline.
  struct Case {
    const char* label;
    std::uint32_t w, h, ow, oh;
  };
  const Case cases[] = {
      {"shrink 2.4, even rows", 600, 400, 250, 166},
      {"odd number of rows", 600, 401, 250, 167},
      {"one output row", 300, 200, 120, 1},
      {"columns too far apart for a window", 900, 300, 100, 60},
      {"rows shared (shrink 1.5)", 300, 300, 200, 200},
      {"exactly 2", 64, 48, 32, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * 3);
    std::uint32_t state = 99;
    for (std::uint8_t& b : px) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    const auto best = tvl_align::resize_linear(px, c.w, c.h, c.ow, c.oh, LinearMode::HalfPixel);
    tvl_align::use_kernels(tvl_align::Kernels::Baseline);
    const auto baseline = tvl_align::resize_linear(px, c.w, c.h, c.ow, c.oh, LinearMode::HalfPixel);
    tvl_align::use_kernels(tvl_align::Kernels::Best);
    EXPECT_EQ(best.pixels, baseline.pixels);
  }
}

}  // namespace
