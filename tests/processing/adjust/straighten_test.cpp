// Tilt measurement on generated stripes, and the sign as the photo is shown
// for every orientation code.
#include "processing/adjust/straighten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/jpeg_encode.h"

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;

// Dark and light horizontal stripes, 32 px a pair, turned clockwise on screen
// by `degrees` (positive: the lines fall towards the right).
DecodedImage stripes(std::uint32_t w, std::uint32_t h, double degrees) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  // With y pointing down, a positive angle makes a line fall to the right: at 3 degrees and a
  // width of 400 it drops by 400 × tan 3°, about 21 pixels.
  const double rad = degrees * std::numbers::pi / 180.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Distance across the lines of a point, in the turned frame.
      const double across = -std::sin(rad) * (x - w / 2.0) + std::cos(rad) * (y - h / 2.0);
      // A soft-edged square wave: hard edges would alias into steps whose
      // own gradients point straight up.
      const double wave = std::clamp(2 * std::sin(2 * std::numbers::pi * across / 32.0), -1.0, 1.0);
      // The wave lies between -1 and 1, so values run from 40 to 220 and the cast to a byte cannot
      // overflow.
      const auto v = static_cast<std::uint8_t>(130 + 90 * wave);
      for (std::size_t c = 0; c < 3; ++c) px[(std::size_t{y} * w + x) * 3 + c] = v;
    }
  }
  return DecodedImage::rgb8(w, h, std::move(px));
}

TEST(Straighten, MeasuresTheTiltOfStripes) {
  struct Case {
    const char* label;
    double degrees;
    std::optional<float> want;
  };
  // No result covers two different situations: a tilt beyond the search range, and lines that are
  // already level and need no correction.
  const Case cases[] = {
      {"three degrees clockwise", 3, 3.0f},
      {"three degrees counter-clockwise", -3, -3.0f},
      {"twenty degrees is outside the searched range", 20, std::nullopt},
      {"level lines", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = measure_tilt(stripes(400, 300, c.degrees));
    // Asserting that both sides agree comes first, because the dereference below needs a value.
    // NAN merely stands in for a missing result in the message.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.label << " got " << got.value_or(NAN);
    if (c.want) {
      EXPECT_NEAR(*got, *c.want, 0.3f) << c.label;
    }
  }
}

TEST(Straighten, UniformPicturesHaveNoTilt) {
  // A uniform image has no gradients, so there is no direction to measure.
  imaging::PixelBuffer<std::uint8_t> px(64 * 64 * 3, 128);
  EXPECT_FALSE(measure_tilt(DecodedImage::rgb8(64, 64, std::move(px))).has_value());
}

TEST(Straighten, LargePicturesAreMeasuredAtTheirReducedSize) {
  // Uniform scaling leaves angles unchanged, so the tolerance is the same as for the small picture
  // although the stripes get thinner.
  const auto got = measure_tilt(stripes(2400, 1600, 3));
  ASSERT_TRUE(got.has_value());
  EXPECT_NEAR(*got, 3.0f, 0.3f);
}

TEST(Straighten, MirroringOrientationsFlipTheSign) {
  struct Case {
    imaging::Orientation orientation;
    float want;
  };
  // Codes 2, 4, 5 and 7 contain a mirroring, which turns clockwise into counter-clockwise. Codes
  // 1, 3, 6 and 8 are pure rotations and keep the sign.
  const Case cases[] = {{1, 3}, {2, -3}, {3, 3}, {4, -3}, {5, -3}, {6, 3}, {7, -3}, {8, 3}};
  for (const auto& c : cases) EXPECT_EQ(upright_tilt(3, c.orientation), c.want) << c.orientation;
}

imaging::test::ExifFields mirrored_fields() {
  imaging::test::ExifFields f;
  f.orientation = 2;
  return f;
}

TEST(Straighten, ReadsTheOrientationOfTheFile) {
  imaging::test::TempDir dir;
  auto jpeg = imaging::encode_jpeg(stripes(400, 300, 3), 95);
  ASSERT_TRUE(jpeg.ok());
  const auto plain = dir.path() / "plain.jpg";
  const auto mirrored = dir.path() / "mirrored.jpg";
  imaging::test::write_bytes(plain, *jpeg);
  // Both files hold the same encoded pixels, so only the orientation tag can cause the opposite
  // signs checked below.
  imaging::test::write_bytes(mirrored, imaging::test::with_exif(*jpeg, mirrored_fields()));
  auto a = detect_tilt(plain);
  auto b = detect_tilt(mirrored);
  ASSERT_TRUE(a.ok() && b.ok());
  // Two layers are checked in turn: whether reading succeeded, then whether a tilt was found. The
  // double dereference below relies on both.
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_NEAR(**a, 3.0f, 0.3f);
  EXPECT_NEAR(**b, -3.0f, 0.3f);
}

TEST(Straighten, UnreadableFilesFailWithTheirPath) {
  imaging::test::TempDir dir;
  const auto missing = dir.path() / "missing.jpg";
  auto gone = detect_tilt(missing);
  ASSERT_FALSE(gone.ok());
  // The message names the failed step and the path; the system's reason appears only in the full
  // text.
  EXPECT_EQ(gone.error().message(), "opening " + missing.string());
  EXPECT_NE(gone.error().full().find("No such file"), std::string::npos);
  const auto raw = dir.path() / "frame.cr2";
  // This file exists and opens, so the failure comes one step later and the message starts with
  // decoding instead of opening.
  imaging::test::write_bytes(raw, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
  auto bad = detect_tilt(raw);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "decoding " + raw.string());
}

}  // namespace
}  // namespace tvl::processing::adjust
