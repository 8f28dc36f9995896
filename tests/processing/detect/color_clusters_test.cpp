// Team colour cues: the dominant colour of a crop, the clusters learned from
// stored samples (through a real database), the job kit merge and the
// red-mean cost.
#include "processing/detect/color_clusters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/match_store.h"
#include "processing/detect/color.h"
#include "processing/detect/db_fixture.h"

using tvl::processing::detect::ColorCluster;
using tvl::processing::detect::load_category_color_clusters;
using tvl::processing::detect::merge_job_kit;
using tvl::processing::detect::RgbImage;

namespace {

// Pixels are packed as three bytes each, row after row: the default side of 4 gives 16 pixels and
// 48 bytes.
RgbImage uniform(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint32_t side = 4) {
  RgbImage img{side, side, {}};
  for (std::uint32_t i = 0; i < side * side; ++i) img.pixels.insert(img.pixels.end(), {r, g, b});
  return img;
}

// `n` samples of one colour for a category, `age` a datetime() modifier.
void samples(tvl::detect_test::MatchDb& db, std::int64_t category, std::int64_t rgb, int n,
             const std::string& source = "auto_approved", const std::string& age = "+0 days") {
  // Each sample is a row of its own, so `n` is the weight the colour carries when clusters are
  // averaged and counted.
  for (int i = 0; i < n; ++i) {
    db.exec("INSERT INTO category_color_samples (category_id, color_rgb, source, sampled_at) VALUES (" +
            std::to_string(category) + ", " + std::to_string(rgb) + ", '" + source + "', datetime('now', '" + age +
            "'))");
  }
}

}  // namespace

TEST(DominantColor, SkinIsLeftOutAndBinsGiveTheirCentre) {
  struct Case {
    const char* label;
    RgbImage image;
    std::optional<std::uint32_t> want;
  };
  // The expected colours are the centres of bins 16 wide: 255 falls in 240 to 255 and gives 248
  // (F8), 0 gives 8, and 150 falls in 144 to 159 and gives 152 (98). The skin-like case has red
  // minus blue at 40, half of that in the case that is counted. The empty image has a height but
  // no width.
  const std::vector<Case> cases = {
      {"pure red", uniform(255, 0, 0), 0xF80808},
      {"skin-like", uniform(200, 170, 160), std::nullopt},
      {"red minus blue 80 is counted", uniform(200, 150, 120), 0xC89878},
      {"empty", RgbImage{0, 4, {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tvl::processing::detect::dominant_color(c.image.view()), c.want) << c.label;
}

TEST(ColorClusters, SamplesMergeIntoAtMostFourClustersPerCategory) {
  tvl::detect_test::MatchDb db;
  samples(db, 1, 0xFF0000, 10);
  samples(db, 1, 0xF00000, 5);
  // Left out: too old, another source, near-white.
  samples(db, 1, 0x00FF00, 30, "auto_approved", "-400 days");
  // Each batch that must be left out has 30 rows, twice the 15 that count, so a leak would show
  // clearly in the clusters or in their counts. The near-white batch has an accepted source, which
  // leaves its colour as the reason for dropping it.
  samples(db, 1, 0x00FF00, 30, "manual");
  samples(db, 1, 0xF0F0F0, 30, "confirmed");
  const std::vector<std::int64_t> one = {1};
  auto clusters = load_category_color_clusters(db.conn(), one);
  ASSERT_TRUE(clusters.ok()) << clusters.error().full();
  ASSERT_EQ(clusters->size(), 1u);
  ASSERT_EQ(clusters->at(1).size(), 1u);
  EXPECT_EQ(clusters->at(1)[0].rgb, 0xFA0000) << "red 250 = (10 x 255 + 5 x 240) / 15";
  EXPECT_EQ(clusters->at(1)[0].sample_count, 15);

  // With these rows the families are red 15, blue 3, green 2 and black 1. That fills the four
  // places exactly, and blue is expected second, in order of sample count.
  samples(db, 1, 0x0000FF, 3, "confirmed");
  samples(db, 1, 0x00FF00, 2);
  samples(db, 1, 0x000000, 1);
  clusters = load_category_color_clusters(db.conn(), one);
  ASSERT_TRUE(clusters.ok());
  ASSERT_EQ(clusters->at(1).size(), 4u);
  EXPECT_EQ(clusters->at(1)[1].rgb, 0x0000FF);
  EXPECT_EQ(clusters->at(1)[1].sample_count, 3);

  // A fifth colour family joins the nearest cluster (black, 1 sample) and
  // shifts its centre.
  samples(db, 1, 0xFFFF00, 1);
  clusters = load_category_color_clusters(db.conn(), one);
  ASSERT_TRUE(clusters.ok());
  ASSERT_EQ(clusters->at(1).size(), 4u);
  // 15 + 3 + 2 + 1 + 1 = 22: the sum proves that the yellow sample was merged and not dropped when
  // no place was left for it.
  std::int64_t total = 0;
  for (const ColorCluster& c : clusters->at(1)) total += c.sample_count;
  EXPECT_EQ(total, 22);

  // An empty id list must give an empty map and not an error, since the result is dereferenced
  // without a check.
  const std::vector<std::int64_t> none;
  EXPECT_TRUE(load_category_color_clusters(db.conn(), none)->empty());
  const std::vector<std::int64_t> unknown = {2};
  EXPECT_TRUE(load_category_color_clusters(db.conn(), unknown)->empty()) << "a category without samples has no entry";
}

TEST(ColorClusters, ManyCategoriesStayWithinTheVariableLimit) {
  tvl::detect_test::MatchDb db;
  // The samples belong to the last of the 40,000 ids, so a lookup that handled only the first part
  // of the list would find nothing. The list is longer than SQLite's default limit of 32,766 bound
  // variables.
  samples(db, 40'000, 0x0000FF, 2);
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 40'000; ++i) ids.push_back(i);
  auto clusters = load_category_color_clusters(db.conn(), ids);
  ASSERT_TRUE(clusters.ok()) << clusters.error().full();
  ASSERT_EQ(clusters->size(), 1u);
  EXPECT_EQ(clusters->at(40'000)[0].rgb, 0x0000FF);
}

TEST(ColorClusters, JobKitJoinsWithFullWeight) {
  // Category 1 starts with one learned colour and category 2 with no entry. The merge must append
  // to the first, leaving the learned cluster in front, and create the second.
  tvl::processing::detect::CategoryClusters clusters = {{1, {{0xFF0000, 1}}}};
  merge_job_kit(clusters, {{1, {0x00FF00}}, {2, {0x0000FF, 0xFFFFFF}}});
  ASSERT_EQ(clusters[1].size(), 2u);
  EXPECT_EQ(clusters[1][1].rgb, 0x00FF00);
  EXPECT_EQ(clusters[1][1].sample_count, 20);
  ASSERT_EQ(clusters[2].size(), 2u);

  // A declared colour costs its plain distance; a one-sample cluster 95 more.
  const std::vector<ColorCluster> declared = {{0x0000FF, 20}};
  const std::vector<ColorCluster> learned = {{0x0000FF, 1}};
  // The extra 95 is added to the root of the squared distance, so the expected value takes the
  // root first. Using a colour slightly off the cluster keeps the plain part above zero.
  const float plain =
      std::sqrt(static_cast<float>(tvl::processing::detect::redmean_distance_squared(0x0000F0, 0x0000FF)));
  EXPECT_FLOAT_EQ(*tvl::processing::detect::cluster_score(0x0000F0, declared), plain);
  EXPECT_FLOAT_EQ(*tvl::processing::detect::cluster_score(0x0000F0, learned), plain + 95.0f);
  // The red-mean weights of the three channels add up to about 9, so black to white costs about
  // sqrt(9 x 255 x 255) = 765. The tolerance of 1 covers rounding in the weights.
  const std::vector<ColorCluster> black = {{0x000000, 20}};
  EXPECT_NEAR(*tvl::processing::detect::cluster_score(0xFFFFFF, black), 765.0f, 1.0f);
}

TEST(SubjectCategories, SubjectsWithoutACategoryAreSkipped) {
  tvl::detect_test::MatchDb db;
  db.subject(1, "10");
  // The category text goes into the SQL unquoted, so this stores a real NULL. Id 99 in the list
  // below has no row at all; both cases must be missing from the map.
  db.subject(2, "NULL");
  db.subject(3, "30");
  const std::vector<std::int64_t> ids = {1, 2, 3, 99};
  auto map = tvl::db::load_subject_categories(db.conn(), ids);
  ASSERT_TRUE(map.ok()) << map.error().full();
  EXPECT_EQ(*map, (std::unordered_map<std::int64_t, std::int64_t>{{1, 10}, {3, 30}}));
  EXPECT_TRUE(tvl::db::load_subject_categories(db.conn(), std::vector<std::int64_t>{})->empty());

  // The ids run from 1 to 40,000 and so include all three stored subjects, of which two have a
  // category.
  std::vector<std::int64_t> many(40'000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i) + 1;
  map = tvl::db::load_subject_categories(db.conn(), many);
  ASSERT_TRUE(map.ok()) << map.error().full();
  EXPECT_EQ(map->size(), 2u);
}
