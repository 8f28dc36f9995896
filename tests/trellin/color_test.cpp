/*
 * Checks how a dominant colour is taken from raw RGB bytes, how a colour is scored against
 * clusters, and how floating-point values are narrowed to integers. dominant_color leaves out
 * pixels that is_skin_like accepts, counts the others in bins 16 values wide per channel and
 * returns the centre of the fullest bin as 0xRRGGBB. cluster_score takes a colour in that form,
 * adds a penalty for few samples to the root of redmean_distance_squared and keeps the lowest
 * result. The tests share no state and can run in any order.
 */
#include "processing/detect/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/saturating_cast.h"

namespace tvl::processing::detect {
namespace {

// Returns three bytes per pixel in the order red, green, blue. Callers pass a width and height
// whose product is the pixel count, except where a mismatch is the point of the test.
std::vector<std::uint8_t> uniform_pixels(std::size_t pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < pixels; ++i) out.insert(out.end(), {r, g, b});
  return out;
}

TEST(DominantColor, UniformRasters) {
  struct Case {
    std::string label;
    std::uint8_t r, g, b;
    std::optional<std::uint32_t> expected;
  };
  // The expected values are bin centres, not the input colours: 150 falls in bin 9, whose centre
  // is 9 * 16 + 8 = 152, or 0x98. If all pixels are left out as skin, there is no colour at all.
  const std::vector<Case> cases = {
      {"pure red is not skin: blue is not below green", 255, 0, 0, 0xF80808},
      {"skin-like (200,170,160) is left out", 200, 170, 160, std::nullopt},
      {"skin-like (200,160,150) is left out", 200, 160, 150, std::nullopt},
      {"red minus blue of 80 is counted", 200, 150, 120, 0xC89878},
      {"green not above blue is counted", 200, 150, 160, 0xC898A8},
      {"black sits in the lowest bin", 0, 0, 0, 0x080808},
      {"white sits in the highest bin", 255, 255, 255, 0xF8F8F8},
  };
  for (const Case& c : cases) {
    const auto pixels = uniform_pixels(12, c.r, c.g, c.b);
    EXPECT_EQ(dominant_color({4, 3, pixels}), c.expected) << c.label;
  }
}

TEST(DominantColor, SkinRuleBoundaries) {
  struct Case {
    std::string label;
    std::uint8_t r, g, b;
    bool skin;
  };
  // Skin needs red above 80, red above green, green above blue, and red minus blue from 16 to 59.
  // These cases sit on both sides of each limit, so a changed comparison makes one fail.
  const std::vector<Case> cases = {
      {"spread 15 is below the band", 100, 90, 85, false},
      {"spread 16 is the band's low end", 100, 90, 84, true},
      {"spread 59 is the band's high end", 100, 60, 41, true},
      {"spread 60 is above the band", 100, 60, 40, false},
      {"red 80 is too dark", 80, 70, 60, false},
      {"red 81 is bright enough", 81, 70, 60, true},
      {"green equal to red", 100, 100, 60, false},
      {"blue equal to green", 100, 70, 70, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_skin_like(c.r, c.g, c.b), c.skin) << c.label;
    const auto pixels = uniform_pixels(1, c.r, c.g, c.b);
    EXPECT_EQ(dominant_color({1, 1, pixels}).has_value(), !c.skin) << c.label;
  }
}

TEST(DominantColor, MostPopulatedBinWinsAndTiesGoToTheHigherIndex) {
  std::vector<std::uint8_t> pixels = uniform_pixels(3, 0, 0, 0);
  auto blue = uniform_pixels(3, 0, 0, 255);
  pixels.insert(pixels.end(), blue.begin(), blue.end());
  EXPECT_EQ(dominant_color({6, 1, pixels}), 0x0808F8u) << "tie: blue's bin 15 beats black's bin 0";

  // 3, 7 and 15 are all below 16, so this pixel joins the black bin and breaks the tie.
  auto more_black = uniform_pixels(1, 3, 7, 15);  // same bin as black
  pixels.insert(pixels.end(), more_black.begin(), more_black.end());
  EXPECT_EQ(dominant_color({7, 1, pixels}), 0x080808u) << "four black-bin pixels beat three blue ones";

  // Skin pixels do not count toward any bin, however many there are.
  auto skin = uniform_pixels(50, 200, 160, 150);
  pixels.insert(pixels.end(), skin.begin(), skin.end());
  EXPECT_EQ(dominant_color({57, 1, pixels}), 0x080808u);
}

TEST(DominantColor, EmptyOrShortRasters) {
  // 10, 200 and 30 fall in bins 0, 12 and 1, with centres 0x08, 0xC8 and 0x18. The four pixels
  // take 12 bytes, while the last check claims a million pixels.
  const auto pixels = uniform_pixels(4, 10, 200, 30);
  EXPECT_EQ(dominant_color({0, 4, pixels}), std::nullopt) << "zero width";
  EXPECT_EQ(dominant_color({4, 0, pixels}), std::nullopt) << "zero height";
  EXPECT_EQ(dominant_color({1, 1, {}}), std::nullopt) << "no bytes at all";
  // A raster claiming more pixels than its bytes hold is read only as far as
  // the bytes go.
  EXPECT_EQ(dominant_color({1000, 1000, pixels}), 0x08C818u);
}

TEST(ClusterScore, DistanceAndSamplePenalty) {
  struct Case {
    std::string label;
    std::uint32_t colour;
    std::vector<ColorCluster> clusters;
    std::optional<float> expected;
  };
  const float white_on_black = std::sqrt(584970.0f);
  // Below 20 samples each missing one costs 5, so 19 cost 5, none cost 100 and -3 costs 23 * 5 =
  // 115. In the three-cluster case the white cluster with 18 samples wins with 10, against about
  // 765 for black and 100 for white without samples.
  const std::vector<Case> cases = {
      {"no clusters, no score", 0xFF0000, {}, std::nullopt},
      {"same colour, 20 samples", 0x102030, {{0x102030, 20}}, 0.0f},
      {"same colour, many samples", 0x102030, {{0x102030, 1000000}}, 0.0f},
      {"19 samples cost 5", 0x102030, {{0x102030, 19}}, 5.0f},
      {"1 sample costs 95", 0x102030, {{0x102030, 1}}, 95.0f},
      {"no samples cost 100", 0x102030, {{0x102030, 0}}, 100.0f},
      {"a negative count costs more than 100", 0x102030, {{0x102030, -3}}, 115.0f},
      {"white against black", 0xFFFFFF, {{0x000000, 20}}, white_on_black},
      {"white against black with one sample", 0xFFFFFF, {{0x000000, 1}}, 95.0f + white_on_black},
      {"bits above the colour are ignored", 0x102030, {{0x7F00000000102030, 20}}, 0.0f},
      {"the least cluster wins", 0xFFFFFF, {{0x000000, 20}, {0xFFFFFF, 18}, {0xFFFFFF, 0}}, 10.0f},
      {"green differences weigh 4", 0x000000, {{0x000300, 20}}, 6.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cluster_score(c.colour, c.clusters), c.expected) << c.label;
  }
}

TEST(ClusterScore, RedMeanIsIntegerArithmetic) {
  struct Case {
    std::string label;
    std::uint32_t a, b;
    std::uint32_t expected;
  };
  // For white against black the mean red is 127 after rounding down. Red gives 639 * 65025 / 256 =
  // 162308, green 4 * 65025 = 260100 and blue 640 * 65025 / 256 = 162562, together 584970.
  const std::vector<Case> cases = {
      {"identical", 0x123456, 0x123456, 0},
      {"red 1 apart at the dark end: 512 / 256", 0x010000, 0x000000, 2},
      {"red 1 apart at the bright end: 766 / 256 rounds down", 0xFF0000, 0xFE0000, 2},
      {"blue 1 apart at the dark end: 767 / 256 rounds down", 0x000001, 0x000000, 2},
      {"white against black", 0xFFFFFF, 0x000000, 584970},
      {"symmetric", 0x000000, 0xFFFFFF, 584970},
  };
  for (const Case& c : cases) EXPECT_EQ(redmean_distance_squared(c.a, c.b), c.expected) << c.label;
}

TEST(ClusterScore, CountsNearTheSixtyFourBitMinimumSaturate) {
  // 20 - n does not fit in 64 bits here; the penalty must stay huge rather
  // than wrap around to nothing.
  const float huge = static_cast<float>(std::numeric_limits<std::int64_t>::max()) * 5.0f;
  // The minimum plus 20 is the last count that overflows: 20 - n is then 2^63, one more than the
  // largest value. The saturated penalty is about 4.6e19, well within the range of float.
  for (std::int64_t n : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 19,
                         std::numeric_limits<std::int64_t>::min() + 20}) {
    const std::vector<ColorCluster> clusters = {{0xFF0000, n}};
    const auto score = cluster_score(0xFF0000, clusters);
    ASSERT_TRUE(score.has_value());
    EXPECT_TRUE(std::isfinite(*score));
    EXPECT_EQ(*score, huge) << n;
  }
  // At the other end, a huge count must not turn into a negative penalty.
  const std::vector<ColorCluster> clusters = {{0xFF0000, std::numeric_limits<std::int64_t>::max()}};
  EXPECT_EQ(cluster_score(0xFF0000, clusters), 0.0f);
}

TEST(SaturatingCast, EveryInputHasAResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string label;
    double value;
    std::uint32_t expected;
  };
  // A plain cast of NaN or of a value outside the target's range is undefined in C++, so these
  // inputs need fixed results: NaN gives 0 and the others stop at the nearest limit.
  const std::vector<Case> cases = {
      {"NaN", nan, 0},
      {"minus infinity", -inf, 0},
      {"negative", -1.5, 0},
      {"small negative fraction", -0.25, 0},
      {"truncates toward zero", 437.5, 437},
      {"largest value", 4294967295.0, 4294967295u},
      {"just below the largest value", 4294967294.75, 4294967294u},
      {"above the range", 1e20, 4294967295u},
      {"infinity", inf, 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(tvl::saturating_cast<std::uint32_t>(c.value), c.expected) << c.label;

  EXPECT_EQ(tvl::saturating_cast<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(tvl::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(tvl::saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(tvl::saturating_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN()), 0u);
  // The largest 32-bit value has no exact float and rounds up to 2^32, the input used here. A
  // range check done in float must therefore treat equality with that bound as too large.
  EXPECT_EQ(tvl::saturating_cast<std::uint32_t>(4294967296.0f), 4294967295u);
}

}  // namespace
}  // namespace tvl::processing::detect
