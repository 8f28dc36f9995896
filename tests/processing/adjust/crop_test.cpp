// Applying crops: the cut's arithmetic, the clamps, and straightening that
// keeps the picture's own colour up to its edges.
#include "processing/adjust/crop.h"

#include <gtest/gtest.h>

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;
using imaging::PixelLayout;

DecodedImage white(std::uint32_t w, std::uint32_t h) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3, 255);
  return DecodedImage::rgb8(w, h, std::move(px));
}

// Columns numbered by their red value, so a cut tells where it started.
DecodedImage numbered(std::uint32_t w, std::uint32_t h) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3, 0);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) px[(y * w + x) * 3] = static_cast<std::uint8_t>(x);
  return DecodedImage::rgb8(w, h, std::move(px));
}

TEST(ApplyCrop, CutsInFractionsOfTheUprightPicture) {
  struct Case {
    const char* label;
    CropRecord crop;
    std::uint32_t w, h, first_column;
  };
  const Case cases[] = {
      {"the middle half", {"p", 0.25f, 0.25f, 0.5f, 0.5f, 0}, 50, 40, 25},
      {"a cut past the right edge keeps only what is there", {"p", 0.9f, 0, 0.5f, 1, 0}, 10, 80, 90},
      {"a width of nothing is one pixel", {"p", 0.5f, 0, 0, 1, 0}, 1, 80, 50},
      {"a start past the edge still cuts a pixel", {"p", 1.0f, 0, 0.5f, 1, 0}, 1, 80, 99},
      {"negative fractions clamp to the edge", {"p", -0.5f, -1, 0.3f, 1, 0}, 30, 80, 0},
  };
  for (const auto& c : cases) {
    const DecodedImage out = apply_crop(numbered(100, 80), c.crop);
    EXPECT_EQ(out.width, c.w) << c.label;
    EXPECT_EQ(out.height, c.h) << c.label;
    EXPECT_EQ(out.u8()[0], c.first_column) << c.label;
    EXPECT_EQ(out.layout, PixelLayout::Rgb8) << c.label;
  }
}

TEST(ApplyCrop, NeutralRecordsLeaveTheImageAlone) {
  DecodedImage deep = DecodedImage::zeroed(4, 4, PixelLayout::Rgb16);
  const DecodedImage out = apply_crop(deep, {"p", 0.0005f, 0, 0.9995f, 1, 0.005f});
  EXPECT_EQ(out.layout, PixelLayout::Rgb16);
  EXPECT_EQ(out.width, 4u);
}

TEST(ApplyCrop, StraighteningKeepsTheEdgeRowAndColumn) {
  // A small turn moves the corners out of the picture, but the middle of the
  // last row and column still lies within half a pixel of it.
  const DecodedImage out = apply_crop(white(100, 60), {"p", 0, 0, 1, 1, 0.2f});
  ASSERT_EQ(out.layout, PixelLayout::Rgba8);
  auto at = [&](std::size_t x, std::size_t y) { return out.u8()[(y * 100 + x) * 4]; };
  EXPECT_EQ(at(99, 30), 255) << "last column";
  EXPECT_EQ(at(50, 59), 255) << "last row";
  EXPECT_EQ(at(0, 30), 255) << "first column";
  EXPECT_EQ(at(50, 0), 255) << "first row";
  EXPECT_EQ(out.u8()[(59 * 100 + 50) * 4 + 3], 255);
}

TEST(ApplyCrop, LargeTurnsAreLimitedToFortyFiveDegrees) {
  const DecodedImage sixty = apply_crop(white(80, 80), {"p", 0, 0, 1, 1, 60});
  const DecodedImage fortyfive = apply_crop(white(80, 80), {"p", 0, 0, 1, 1, 45});
  EXPECT_EQ(sixty.u8(), fortyfive.u8());
  // At 45 degrees the corners of the canvas are outside the turned picture.
  EXPECT_EQ(fortyfive.u8()[0], 0);
  EXPECT_EQ(fortyfive.u8()[3], 255);
}

TEST(ApplyCrop, PositiveAnglesTurnClockwise) {
  // A dark band across the middle: turned clockwise on screen (y down), its
  // right end moves down and its left end up.
  DecodedImage img = white(200, 100);
  for (std::size_t y = 45; y < 55; ++y)
    for (std::size_t x = 0; x < 200; ++x)
      for (std::size_t c = 0; c < 3; ++c) img.u8()[(y * 200 + x) * 3 + c] = 0;
  const DecodedImage out = apply_crop(img, {"p", 0, 0, 1, 1, 10});
  auto dark_row = [&](std::size_t x) {
    // The band only, not the black corners the turn uncovers.
    for (std::size_t y = 25; y < 75; ++y)
      if (out.u8()[(y * 200 + x) * 4] < 128) return y;
    return std::size_t{999};
  };
  EXPECT_LT(dark_row(30), dark_row(170)) << "on screen, clockwise lowers the right end";
}

}  // namespace
}  // namespace tvl::processing::adjust
