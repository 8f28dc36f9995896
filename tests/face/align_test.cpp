// The two face aligners on landmarks whose crops are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "face/local/aligner.h"
#include "face/local/tvl_align.h"
#include "support/rgb_pixels.h"

namespace {

using namespace tvl::face::local;

// The bytes depend only on their index, so a test can read the expected value straight from the
// source. Neighbours differ strongly: byte 0 is 0, byte 1 is 31 and byte 7 is 217 + 1 = 218.
std::vector<std::uint8_t> pattern(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 31 + i / 7) & 0xff);
  return px;
}

using tvl::test::rgb_at;

Landmarks scaled_template(float s, float dx = 0.0f) {
  Landmarks lm = FACE_TEMPLATE_112;
  for (auto& p : lm) p = {p.x * s + dx, p.y * s};
  return lm;
}

// Rotated, scaled and shifted template faces, some reaching past the
// photo's edges, on a noise photo: the FNV-1a 64 hash of all their crops.
std::uint64_t scrfd_crops_hash() {
  constexpr std::uint32_t kW = 640;
  constexpr std::uint32_t kH = 480;
  std::uint32_t state = 5;
  const auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed start value makes every run draw the
    // same photo and faces.
    state = state * 1664525u + 1013904223u;
    return state;
  };
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 3);
  for (auto& b : px) b = static_cast<std::uint8_t>(next() >> 24);
  const auto uniform = [&](float lo, float hi) {
    // The top 24 bits fit a float exactly, so the quotient runs from 0 up to but not including 1.
    return lo + (hi - lo) * static_cast<float>(next() >> 8) / 16777216.0f;
  };
  std::uint64_t h = 1469598103934665603ull;
  for (int n = 0; n < 200; ++n) {
    const float s = uniform(0.2f, 6.0f);
    const float r = uniform(-1.0f, 1.0f);
    const float ox = uniform(-200.0f, 840.0f);
    const float oy = uniform(-200.0f, 680.0f);
    Landmarks lm = FACE_TEMPLATE_112;
    for (auto& p : lm) {
      const float x = p.x * s;
      const float y = p.y * s;
      // Braced initialisers are evaluated left to right, so the jitter for x is drawn before the
      // one for y. The factor r also stretches the face by sqrt(1 + r * r): r = 1 turns it 45
      // degrees and enlarges it about 1.41 times.
      p = {x - r * y + ox + uniform(-4.0f, 4.0f), r * x + y + oy + uniform(-4.0f, 4.0f)};
    }
    auto crop = aligner::align_face(px, kW, kH, lm);
    if (!crop) {
      // A refused face still feeds one byte into the hash, so a face that changes between failing
      // and succeeding shows up.
      h = (h ^ 0xff) * 1099511628211ull;
      continue;
    }
    for (std::uint8_t b : *crop) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

// The expected value also rests on the order of the random draws and on the template, so changing
// either moves the hash even when the aligner is untouched.
TEST(FaceAlign, ScrfdCropsKeepTheirBytes) {
  // The hash of these crops as the aligner has always made them, so a
  // faster warp is seen to give the same bytes.
  EXPECT_EQ(scrfd_crops_hash(), 0xa29bf9ef7bcfab03ull);
}

// Whole-number scales put each sample exactly on a source pixel, so no blending or rounding enters
// and both aligners must match byte for byte. At scale 2, crop pixel (10, 7) is source pixel (20,
// 14).
TEST(FaceAlign, TemplateLandmarksGiveTheTopLeftCrop) {
  const auto px = pattern(300, 250);
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    const auto lm = scaled_template(scale);
    auto own = tvl_align::align_face(px, 300, 250, lm);
    auto scrfd = aligner::align_face(px, 300, 250, lm);
    ASSERT_TRUE(own.ok() && scrfd.ok());
    ASSERT_EQ(own->size(), kCropBytes);
    for (std::uint32_t y = 0; y < kCropSide; ++y) {
      for (std::uint32_t x = 0; x < kCropSide; ++x) {
        for (int c = 0; c < 3; ++c) {
          const auto want =
              rgb_at(px, 300, static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale), c);
          ASSERT_EQ(rgb_at(*own, kCropSide, x, y, c), want) << x << "," << y;
          ASSERT_EQ(rgb_at(*scrfd, kCropSide, x, y, c), want) << x << "," << y;
        }
      }
    }
  }
}

TEST(FaceAlign, OneMisplacedLandmarkMovesOnlyTheAllPointFit) {
  auto lm = FACE_TEMPLATE_112;
  // One point moved by 10 shifts the mean x of the five by 2, which a fit over all points cannot
  // ignore.
  lm[2].x += 10.0f;
  auto fit = tvl_align::fit_similarity(lm);
  ASSERT_TRUE(fit.ok());
  EXPECT_GT(std::abs((*fit)[2]), 0.1);  // the nose pulls the shift

  const auto px = pattern(200, 200);
  auto robust = aligner::align_face(px, 200, 200, lm);
  ASSERT_TRUE(robust.ok());
  // The four inliers fix the identity: at most float noise of one level.
  for (std::uint32_t y = 0; y < kCropSide; ++y) {
    for (std::uint32_t x = 0; x < kCropSide; ++x) {
      ASSERT_LE(std::abs(int{rgb_at(*robust, kCropSide, x, y, 1)} - int{rgb_at(px, 200, x, y, 1)}), 1) << x << "," << y;
    }
  }
}

// Columns alternate between 100 and 101, and the landmarks sit half a pixel to the right. Crop
// column 10 therefore samples source x 10.5, where the blend is 100.5: cut off it gives 100,
// rounded it gives 101.
TEST(FaceAlign, HalfwaySamplesTruncateOnOnePathAndRoundOnTheOther) {
  std::vector<std::uint8_t> px(200u * 200u * 3);
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      for (int c = 0; c < 3; ++c) px[(std::size_t{y} * 200 + x) * 3 + c] = x % 2 == 0 ? 100 : 101;
    }
  }
  const auto lm = scaled_template(1.0f, 0.5f);
  auto scrfd = aligner::align_face(px, 200, 200, lm);
  auto own = tvl_align::align_face(px, 200, 200, lm);
  ASSERT_TRUE(scrfd.ok() && own.ok());
  EXPECT_EQ(rgb_at(*scrfd, kCropSide, 10, 10, 0), 100);
  EXPECT_EQ(rgb_at(*own, kCropSide, 10, 10, 0), 101);
}

TEST(FaceAlign, LeftEdgeMixesWithTheBlackBorder) {
  auto px = pattern(50, 50);
  for (std::uint32_t y = 0; y < 50; ++y) px[(std::size_t{y} * 50) * 3] = 101;
  // Crop x maps to source x - 0.5: crop column 0 sits halfway off the image.
  auto half_off = tvl_align::warp_face(px, 50, 50, {1.0, 0.0, 0.5, 0.0, 1.0, 0.0});
  ASSERT_TRUE(half_off.ok());
  // Half of black and half of 101 make 50.5, which rounds up to 51.
  EXPECT_EQ(rgb_at(*half_off, kCropSide, 0, 3, 0), 51);
  // Two pixels off: no source pixel is near.
  auto off = tvl_align::warp_face(px, 50, 50, {1.0, 0.0, 2.0, 0.0, 1.0, 0.0});
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(rgb_at(*off, kCropSide, 0, 3, 0), 0);
  // Crop column 2 lands on source column 0 with full weight, so its value comes through unmixed.
  EXPECT_EQ(rgb_at(*off, kCropSide, 2, 3, 0), 101);
  // Beyond the image's right edge and bottom: black.
  EXPECT_EQ(rgb_at(*off, kCropSide, 111, 111, 0), 0);
}

TEST(FaceAlign, FailuresNameTheirCause) {
  Landmarks spot;
  // Five equal points have no spread, so neither scale nor rotation can be derived from them.
  spot.fill(Point{40.0f, 40.0f});
  const auto px = pattern(100, 100);
  auto scrfd = aligner::align_face(px, 100, 100, spot);
  ASSERT_FALSE(scrfd.ok());
  EXPECT_EQ(scrfd.error().message(), "similarity refit on inliers failed");
  auto own = tvl_align::align_face(px, 100, 100, spot);
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().message(), "landmarks are degenerate (all five on one spot)");

  // One byte less than the 30000 that 100 by 100 RGB needs, to pin the exact limit.
  std::vector<std::uint8_t> short_buffer(100 * 100 * 3 - 1);
  auto small = tvl_align::align_face(short_buffer, 100, 100, FACE_TEMPLATE_112);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().message(), "source buffer 29999 bytes is too small for 100×100 RGB");
  // The other two entry points refuse a short buffer too, rather than read
  // past it.
  auto scrfd_small = aligner::align_face(short_buffer, 100, 100, FACE_TEMPLATE_112);
  ASSERT_FALSE(scrfd_small.ok());
  EXPECT_EQ(scrfd_small.error().message(), small.error().message());
  auto warp_small = tvl_align::warp_face(short_buffer, 100, 100, {1, 0, 0, 0, 1, 0});
  ASSERT_FALSE(warp_small.ok());
  EXPECT_EQ(warp_small.error().message(), small.error().message());
  // A zero width needs no bytes at all, yet it is refused with the same size message although the
  // buffer holds 30000.
  auto empty = tvl_align::align_face(px, 0, 100, FACE_TEMPLATE_112);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "source buffer 30000 bytes is too small for 0×100 RGB");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first has an all-zero linear part, and the second has proportional rows: 1 * 4 - 2 * 2 =
  // 0. The third has a NaN determinant, which compares unequal to zero, so a plain equality check
  // would not catch it.
  const tvl_align::Affine singular[] = {{0, 0, 1, 0, 0, 1}, {1, 2, 0, 2, 4, 0}, {nan, 0, 0, 0, 1, 0}};
  for (const auto& m : singular) {
    auto warped = tvl_align::warp_face(px, 100, 100, m);
    ASSERT_FALSE(warped.ok());
    EXPECT_EQ(warped.error().message(), "similarity transform is singular");
  }
}

}  // namespace
