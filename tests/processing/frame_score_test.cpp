#include "processing/focus/frame_score.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tvl::processing::focus {
namespace {

imaging::DecodedImage grey(std::uint32_t w, std::uint32_t h) {
  imaging::DecodedImage image = imaging::DecodedImage::zeroed(w, h, imaging::PixelLayout::Rgb8);
  std::fill(image.u8().begin(), image.u8().end(), std::uint8_t{128});
  return image;
}

// A checkerboard of single pixels inside [x0, x1) × [y0, y1).
void checker(imaging::DecodedImage& image, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
      for (int c = 0; c < 3; ++c) image.u8()[(static_cast<std::size_t>(y) * image.width + x) * 3 + c] = v;
    }
  }
}

TEST(FrameScore, TilesSizesAndConfidence) {
  struct Case {
    const char* label;
    imaging::DecodedImage image;
    bool scores;
    bool low_confidence;
  };
  imaging::DecodedImage narrow = grey(14, 50);
  checker(narrow, 2, 14, 0, 50);  // the 2-px first column is skipped, the rest scores
  imaging::DecodedImage too_narrow = grey(10, 50);
  checker(too_narrow, 0, 10, 0, 50);
  Case cases[] = {
      {"uniform grey", grey(100, 80), false, true},
      {"14 px wide scores from four columns", narrow, true, true},
      {"10 px wide: every tile column too narrow", too_narrow, false, true},
      {"1 x 1", grey(1, 1), false, true},
      {"399 x 300 is low confidence", grey(399, 300), false, true},
      {"400 x 300 is not", grey(400, 300), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FrameScore s = frame_score(c.image);
    EXPECT_EQ(s.score > 0, c.scores) << s.score;
    EXPECT_EQ(s.low_confidence, c.low_confidence);
    EXPECT_EQ(s.scored_w, c.image.width);
    EXPECT_EQ(s.scored_h, c.image.height);
  }
}

TEST(FrameScore, OneSharpTileScoresLikeASharpFrame) {
  imaging::DecodedImage whole = grey(500, 500);
  checker(whole, 0, 500, 0, 500);
  imaging::DecodedImage one_tile = grey(500, 500);
  checker(one_tile, 200, 300, 200, 300);  // exactly the centre tile
  const float full = frame_score(whole).score;
  EXPECT_GT(full, 0.0f);
  EXPECT_FLOAT_EQ(frame_score(one_tile).score, full);
  // Rows of the grid shared over threads give the one-thread score exactly.
  for (std::size_t workers : {2, 5, 8}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(frame_score(one_tile, workers).score, frame_score(one_tile).score);
  }
  // The grey image, measured as grey pixels in another layout, scores 0 too.
  imaging::DecodedImage gray8 = imaging::DecodedImage::zeroed(20, 20, imaging::PixelLayout::L8);
  EXPECT_EQ(frame_score(gray8).score, 0.0f);
}

}  // namespace
}  // namespace tvl::processing::focus
