#include "processing/detect/pick_by_color.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tvl::processing::detect {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};

// A raster painted by a function of the column.
RgbImage paint(std::uint32_t width, std::uint32_t height, Colour (*column_colour)(std::uint32_t)) {
  RgbImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour c = column_colour(x);
      image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
    }
  }
  return image;
}

RgbImage uniform(std::uint32_t width, std::uint32_t height, Colour c) {
  RgbImage image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
  return image;
}

TEST(CropBounds, BoxDoubledAboutItsCentreAndCutAtTheEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string label;
    std::uint32_t extent;
    double start, size;
    std::uint32_t low, high;
  };
  const std::vector<Case> cases = {
      {"inside: columns 375 to 874", 1000, 0.5, 0.25, 375, 875},
      {"cut at the right edge: 625 to 999", 1000, 0.75, 0.25, 625, 1000},
      {"cut at the left edge: 0 to 436", 1000, 0.0625, 0.25, 0, 437},
      {"a sliver vanishes", 100, 0.501, 0.001, 50, 50},
      {"zero size", 1000, 0.5, 0.0, 500, 500},
      {"negative size", 1000, 0.5, -0.25, 625, 125},
      {"box beyond the right edge", 1000, 2.0, 0.25, 1875, 1000},
      {"NaN fraction falls back to the whole image", 1000, nan, nan, 0, 1000},
      {"huge fractions saturate", 1000, -1e300, 1e300, 0, 1000},
  };
  for (const Case& c : cases) {
    const CropBounds horizontal = crop_bounds(c.extent, 10, c.start, 0.0, c.size, 1.0);
    EXPECT_EQ(horizontal.x0, c.low) << c.label;
    EXPECT_EQ(horizontal.x1, c.high) << c.label;
    const CropBounds vertical = crop_bounds(10, c.extent, 0.0, c.start, 1.0, c.size);
    EXPECT_EQ(vertical.y0, c.low) << c.label << " (rows)";
    EXPECT_EQ(vertical.y1, c.high) << c.label << " (rows)";
    EXPECT_EQ(horizontal.empty(), horizontal.x1 <= horizontal.x0) << c.label;
  }
}

TEST(PickFromScores, Decision) {
  struct Case {
    std::string label;
    std::vector<float> scores;  // candidate i has sid 100 + i
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"nothing scored", {}, std::nullopt},
      {"one candidate, however close", {0.0f}, std::nullopt},
      {"gap 35 picks the lower", {10, 45}, 100},
      {"gap 35 picks the lower, other order", {45, 10}, 101},
      {"gap 25, ratio 1.25", {100, 125}, std::nullopt},
      {"best above 120 despite the gap", {121, 900}, std::nullopt},
      {"best exactly 120 with a gap of 30", {120, 150}, 100},
      {"best at most 0.5", {0.4f, 0.6f}, 100},
      {"best exactly 0.5", {0.5f, 0.5f}, 100},
      {"ratio exactly 1.6", {20, 32}, 100},
      {"ratio just below 1.6, gap 11.9", {20, 31.9f}, std::nullopt},
      {"equal scores of 40", {40, 40}, std::nullopt},
      {"equal scores of 0.25 keep the earlier", {0.25f, 0.25f}, 100},
      {"a later, closer runner-up replaces the first", {100, 200, 125}, std::nullopt},
      {"the old best becomes the runner-up", {125, 100}, std::nullopt},
      {"the runner-up is the least of the rest", {200, 100, 150, 125}, std::nullopt},
      {"the runner-up is the least of the rest, separated", {200, 100, 150, 131}, 101},
  };
  for (const Case& c : cases) {
    std::vector<CandidateScore> scores;
    for (std::size_t i = 0; i < c.scores.size(); ++i)
      scores.push_back({static_cast<std::int64_t>(100 + i), c.scores[i]});
    EXPECT_EQ(pick_from_scores(scores), c.expected) << c.label;
  }
}

// Candidates 1 and 2 in categories 10 and 20; blue fits category 10.
struct Scene {
  std::vector<std::int64_t> ids = {1, 2};
  SubjectCategories categories = {{1, 10}, {2, 20}};
  CategoryClusters clusters = {{10, {{0x0808F8, 20}}}, {20, {{0xF80808, 20}}}};
};

TEST(PickByColor, TheDoubledBoxDecidesTheColour) {
  // Blue in columns 375..874, red elsewhere: the whole image ties and red's
  // higher bin would win, but the crop of a centred box is all blue.
  const RgbImage image = paint(1000, 4, [](std::uint32_t x) {
    return x >= 375 && x < 875 ? Colour{0, 0, 255} : Colour{255, 0, 0};
  });
  Scene s;
  EXPECT_EQ(pick_by_color(image.view(), 0.5, 0.0, 0.25, 1.0, s.ids, s.categories, s.clusters), 1);
  EXPECT_EQ(pick_by_color(image.view(), 0.0, 0.0, 1.0, 1.0, s.ids, s.categories, s.clusters), 2)
      << "a box over the whole image sees the tie, which red wins";
  EXPECT_EQ(pick_by_color(image.view(), 0.01, 0.0, 0.05, 1.0, s.ids, s.categories, s.clusters), 2);
}

TEST(PickByColor, NoPickCases) {
  const RgbImage blue = uniform(20, 20, {0, 0, 255});
  struct Case {
    std::string label;
    RgbImage image;
    double x, y, w, h;
    Scene scene;
  };
  Scene only_one;
  only_one.categories.erase(2);
  Scene unknown_category;
  unknown_category.clusters.erase(20);
  Scene empty_list;
  empty_list.clusters[20] = {};
  Scene far_apart;  // both fit badly: best above 120
  far_apart.clusters = {{10, {{0x00FF00, 20}}}, {20, {{0xFFFF00, 20}}}};

  const std::vector<Case> cases = {
      {"zero width box", blue, 0.5, 0.5, 0.0, 0.2, {}},
      {"negative height box", blue, 0.5, 0.5, 0.2, -0.2, {}},
      {"box outside the image", blue, 1.5, 0.5, 0.2, 0.2, {}},
      {"every pixel skin-like", uniform(20, 20, {200, 160, 150}), 0.5, 0.5, 0.2, 0.2, {}},
      {"second subject has no category", blue, 0.5, 0.5, 0.2, 0.2, only_one},
      {"second category has no entry", blue, 0.5, 0.5, 0.2, 0.2, unknown_category},
      {"second category's list is empty", blue, 0.5, 0.5, 0.2, 0.2, empty_list},
      {"best score above 120", blue, 0.5, 0.5, 0.2, 0.2, far_apart},
      {"empty image", RgbImage{}, 0.0, 0.0, 1.0, 1.0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pick_by_color(c.image.view(), c.x, c.y, c.w, c.h, c.scene.ids, c.scene.categories, c.scene.clusters),
              std::nullopt)
        << c.label;
  }
}

TEST(PickByColor, RepeatedIdsAndSparseClusters) {
  const RgbImage blue = uniform(8, 8, {0, 0, 255});
  Scene twice;
  twice.ids = {1, 1};
  EXPECT_EQ(pick_by_color(blue.view(), 0, 0, 1, 1, twice.ids, twice.categories, twice.clusters), 1)
      << "one subject listed twice is scored twice; its equal scores of 0 separate by being at most 0.5";

  Scene few_samples;  // the fitting colour has one sample: 95 against 0 + distance
  few_samples.clusters[10] = {{0x0808F8, 1}};
  few_samples.clusters[20] = {{0x0808F8, 20}};
  EXPECT_EQ(pick_by_color(blue.view(), 0, 0, 1, 1, few_samples.ids, few_samples.categories, few_samples.clusters), 2);

  Scene hostile;  // a count at the 64-bit minimum must not lose its penalty
  hostile.clusters[10] = {{0x0808F8, std::numeric_limits<std::int64_t>::min()}};
  hostile.clusters[20] = {{0x0808F8, 20}};
  EXPECT_EQ(pick_by_color(blue.view(), 0, 0, 1, 1, hostile.ids, hostile.categories, hostile.clusters), 2);
}

TEST(PickByColor, ARasterShorterThanItClaimsIsNotOverrun) {
  RgbImage image = uniform(10, 10, {0, 0, 255});
  image.pixels.resize(10 * 3 * 4);  // four rows of the ten
  Scene s;
  EXPECT_EQ(pick_by_color(image.view(), 0, 0, 1, 1, s.ids, s.categories, s.clusters), std::nullopt);
  EXPECT_EQ(pick_by_color(image.view(), 0, 0, 1, 0.1, s.ids, s.categories, s.clusters), 1)
      << "a crop of rows the bytes do hold is read";
}

}  // namespace
}  // namespace tvl::processing::detect
