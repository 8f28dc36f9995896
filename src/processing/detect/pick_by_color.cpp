/*
 * Copies the region around a box out of the raster, reduces it to one dominant colour and scores
 * the clusters of each candidate's category against that colour. Scores act as distances, so the
 * lowest wins. A candidate without a category, clusters or a score drops out before
 * pick_from_scores, which needs at least two scores: a lone candidate is never picked.
 */
#include "processing/detect/pick_by_color.h"

#include <cmath>

#include "base/saturating_cast.h"

namespace tvl::processing::detect {
namespace {

// A best score above this is no fit, however far behind the runner-up lies.
constexpr float kMaxBestScore = 120.0f;
constexpr float kMinGap = 30.0f;
// At or under this the best is taken without comparing it to the runner-up.
constexpr float kCloseEnough = 0.5f;
constexpr float kMinRatio = 1.6f;

// fmax/fmin rather than std::max/min: a NaN fraction gives the edge of the
// image instead of travelling on into the integer conversion.
std::uint32_t low_bound(double start, double size, std::uint32_t extent) {
  // Half the box's size is added on each side: start 0.5, size 0.25 and extent 800 give 0.375 *
  // 800 = 300 here and 0.875 * 800 = 700 in high_bound.
  return tvl::saturating_cast<std::uint32_t>(std::fmax(start - 0.5 * size, 0.0) * extent);
}

std::uint32_t high_bound(double start, double size, std::uint32_t extent) {
  const double end = start + size + 0.5 * size;
  const std::uint32_t bound = tvl::saturating_cast<std::uint32_t>(std::fmin(end, 1.0) * extent);
  return bound < extent ? bound : extent;
}

}  // namespace

CropBounds crop_bounds(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h) {
  return {low_bound(x, w, width), high_bound(x, w, width), low_bound(y, h, height), high_bound(y, h, height)};
}

std::optional<std::int64_t> pick_from_scores(std::span<const CandidateScore> scores) {
  std::optional<CandidateScore> best;
  std::optional<float> runner_up;
  for (const CandidateScore& c : scores) {
    if (!best) {
      best = c;
    } else if (c.score < best->score) {
      // The beaten best becomes the runner-up: 50, 20, 35 ends with best 20 and runner-up 35.
      runner_up = best->score;
      best = c;
    } else if (!runner_up || c.score < *runner_up) {
      runner_up = c.score;
    }
  }
  if (!best || !runner_up) return std::nullopt;
  const float b = best->score;
  const float r = *runner_up;
  if (b > kMaxBestScore) return std::nullopt;
  // One of the three is enough. The ratio serves low scores (20 against 35: gap 15, ratio 1.75),
  // the gap high ones (60 against 90: ratio 1.5, gap 30). The middle test also keeps a zero best
  // away from the division.
  const bool separated = (r - b >= kMinGap) || !(b > kCloseEnough) || (r / b >= kMinRatio);
  if (!separated) return std::nullopt;
  return best->sid;
}

std::optional<std::int64_t> pick_by_color(RgbView image, double x, double y, double w, double h,
                                          std::span<const std::int64_t> candidates,
                                          const SubjectCategories& subject_categories,
                                          const CategoryClusters& category_clusters) {
  const CropBounds crop = crop_bounds(image.width, image.height, x, y, w, h);
  // Must come before the division below: a crop with columns means a width above 0, so stride is
  // not 0.
  if (crop.empty()) return std::nullopt;
  const std::size_t stride = std::size_t{image.width} * 3;
  if (image.pixels.size() / stride < crop.y1) return std::nullopt;  // a raster shorter than it claims

  RgbImage region;
  region.width = crop.x1 - crop.x0;
  region.height = crop.y1 - crop.y0;
  const std::size_t row_bytes = std::size_t{region.width} * 3;
  region.pixels.reserve(row_bytes * region.height);
  for (std::uint32_t row = crop.y0; row < crop.y1; ++row) {
    const auto line = image.pixels.subspan(row * stride + std::size_t{crop.x0} * 3, row_bytes);
    region.pixels.insert(region.pixels.end(), line.begin(), line.end());
  }

  const std::optional<std::uint32_t> colour = dominant_color(region.view());
  if (!colour) return std::nullopt;

  std::vector<CandidateScore> scores;
  scores.reserve(candidates.size());
  for (const std::int64_t sid : candidates) {
    const auto category = subject_categories.find(sid);
    if (category == subject_categories.end()) continue;
    const auto clusters = category_clusters.find(category->second);
    if (clusters == category_clusters.end()) continue;
    const std::optional<float> score = cluster_score(*colour, clusters->second);
    if (!score) continue;
    scores.push_back({sid, *score});
  }
  return pick_from_scores(scores);
}

}  // namespace tvl::processing::detect
