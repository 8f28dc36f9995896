// The colour-only candidate picker of the evaluation tool: from a labelled box
// in a raster and the candidates' category colour clusters it names the
// candidate whose team colour fits clearly best, or nobody. Pure functions,
// safe on any thread; the picker cannot fail, every doubt ends in no pick.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "processing/detect/color.h"
#include "processing/detect/rgb_image.h"

namespace tvl::processing::detect {

using SubjectCategories = std::unordered_map<std::int64_t, std::int64_t>;
using CategoryClusters = std::unordered_map<std::int64_t, std::vector<ColorCluster>>;

// Pixel bounds of the region around a box given as fractions of the image:
// columns x0 to x1 - 1 and rows y0 to y1 - 1, the box doubled about its
// centre and cut at the image's edges. Empty when x1 <= x0 or y1 <= y0.
struct CropBounds {
  std::uint32_t x0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

CropBounds crop_bounds(std::uint32_t width, std::uint32_t height, double x, double y, double w, double h);

// One scored candidate, in the order the candidates were given.
struct CandidateScore {
  std::int64_t sid = 0;
  float score = 0;
};

// The best of the scores when it is good enough and clearly apart from the
// runner-up; equal scores keep the earlier candidate as the best.
std::optional<std::int64_t> pick_from_scores(std::span<const CandidateScore> scores);

std::optional<std::int64_t> pick_by_color(RgbView image, double x, double y, double w, double h,
                                          std::span<const std::int64_t> candidates,
                                          const SubjectCategories& subject_categories,
                                          const CategoryClusters& category_clusters);

}  // namespace tvl::processing::detect
