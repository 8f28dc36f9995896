// Colour measurements shared by the desktop application's detection and
// matching jobs and by the evaluation tool: the dominant colour of a raster
// and the distance of a colour from a category's colour clusters. Both are
// pure functions, safe on any thread, with no error path.
//
// A packed colour holds 0xRRGGBB in its low 24 bits; higher bits are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "processing/detect/rgb_image.h"

namespace tvl::processing::detect {

// One learned (or declared) colour of a category and the number of samples
// behind it. Counts below 20 are penalised by the score; a count can be any
// 64-bit value, including negative ones from untrusted input.
struct ColorCluster {
  std::int64_t rgb = 0;
  std::int64_t sample_count = 0;
};

// The centre of the most populated 16x16x16 colour bin, skin-like pixels left
// out; nothing for an empty raster or when every pixel is skin-like. Ties go
// to the bin with the highest index.
std::optional<std::uint32_t> dominant_color(RgbView image);

// Whether a pixel is left out of the dominant colour as skin.
bool is_skin_like(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The weighted red-mean difference between two packed colours, squared, in
// integers.
std::uint32_t redmean_distance_squared(std::uint32_t a, std::uint32_t b);

// The least, over the clusters, of the red-mean distance plus 5 for every
// sample below 20; lower is closer. Nothing for an empty list.
std::optional<float> cluster_score(std::uint32_t rgb, std::span<const ColorCluster> clusters);

}  // namespace tvl::processing::detect
