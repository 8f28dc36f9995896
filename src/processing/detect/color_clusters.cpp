/*
 * Turns rows of colour counts into a few weighted cluster centres per category, in one greedy pass
 * over each category's rows. The rows are grouped by category and visited from the largest count
 * down; each either opens a cluster or pulls the nearest centre towards itself. Loading from the
 * database goes through the same builder. Declared kit colours are added to a finished map, so
 * they are never averaged with learned ones and can take a list past the cap of four.
 */
#include "processing/detect/color_clusters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "processing/detect/color.h"

namespace tvl::processing::detect {
namespace {

// On the scale of the square root of redmean_distance_squared, not of the squared value itself.
constexpr float kMergeDistance = 80.0f;
constexpr std::size_t kMaxLearnedClusters = 4;
constexpr std::int64_t kDeclaredKitCount = 20;

struct WorkingCluster {
  std::int64_t count = 0;
  std::array<float, 3> centre{};
};

std::array<float, 3> channels(std::int64_t rgb) {
  return {static_cast<float>((rgb >> 16) & 0xFF), static_cast<float>((rgb >> 8) & 0xFF),
          static_cast<float>(rgb & 0xFF)};
}

// Rounds each channel into 0 to 255, so {254.6, 0, 16.2} packs to 0xFF0010. NaN is caught first
// because std::clamp would pass it on, and converting it to an integer is undefined.
std::uint32_t pack(const std::array<float, 3>& centre) {
  std::uint32_t out = 0;
  for (float v : centre) {
    const float rounded = std::isnan(v) ? 0.0f : std::clamp(std::round(v), 0.0f, 255.0f);
    out = (out << 8) | static_cast<std::uint32_t>(rounded);
  }
  return out;
}

std::vector<ColorCluster> build_category(std::vector<tvl::db::ColorSampleCount> rows) {
  // The commonest colours come first and so seed the clusters. The stable sort keeps equal counts
  // in row order, which makes the result depend on the input alone.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  std::vector<WorkingCluster> clusters;
  for (const auto& row : rows) {
    const auto colour = static_cast<std::uint32_t>(row.rgb & 0xFFFFFF);
    const std::array<float, 3> value = channels(row.rgb);
    if (clusters.empty()) {
      clusters.push_back({row.count, value});
      continue;
    }
    std::size_t nearest = 0;
    float least = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const float d = std::sqrt(static_cast<float>(redmean_distance_squared(colour, pack(clusters[i].centre))));
      if (d < least) {
        least = d;
        nearest = i;
      }
    }
    // A colour exactly 80 away still merges. Once there are four clusters, even a distant colour
    // is merged into its nearest one.
    if (least > kMergeDistance && clusters.size() < kMaxLearnedClusters) {
      clusters.push_back({row.count, value});
      continue;
    }
    WorkingCluster& c = clusters[nearest];
    const auto row_count = static_cast<float>(row.count);
    const auto cluster_count = static_cast<float>(c.count);
    for (std::size_t k = 0; k < 3; ++k) {
      // Mean weighted by samples: a row of 10 at red 160 joining a cluster of 30 at red 200 moves
      // its red to 190.
      c.centre[k] = (row_count * value[k] + cluster_count * c.centre[k]) / (row_count + cluster_count);
    }
    c.count += row.count;
  }
  // Merging can upset the order: with counts 50, 40 and 20, the last joining the second cluster
  // makes it 60, ahead of the first.
  std::stable_sort(clusters.begin(), clusters.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  std::vector<ColorCluster> out;
  out.reserve(clusters.size());
  for (const WorkingCluster& c : clusters) out.push_back({static_cast<std::int64_t>(pack(c.centre)), c.count});
  return out;
}

}  // namespace

CategoryClusters build_color_clusters(std::span<const tvl::db::ColorSampleCount> rows) {
  std::map<std::int64_t, std::vector<tvl::db::ColorSampleCount>> by_category;
  for (const auto& row : rows) by_category[row.category_id].push_back(row);
  CategoryClusters out;
  for (auto& [category, list] : by_category) out[category] = build_category(std::move(list));
  return out;
}

tvl::Result<CategoryClusters> load_category_color_clusters(tvl::db::Connection& conn,
                                                           std::span<const std::int64_t> category_ids) {
  if (category_ids.empty()) return CategoryClusters();
  const auto rows = TRY(tvl::db::load_color_sample_counts(conn, category_ids));
  return build_color_clusters(rows);
}

void merge_job_kit(CategoryClusters& clusters, const tvl::db::KitMap& kit) {
  for (const auto& [category, colours] : kit) {
    // Skipped before the lookup below, which would otherwise create an empty entry for the
    // category.
    if (colours.empty()) continue;
    auto& list = clusters[category];
    for (std::int64_t rgb : colours) list.push_back({rgb & 0xFFFFFF, kDeclaredKitCount});
  }
}

}  // namespace tvl::processing::detect
