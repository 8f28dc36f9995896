/*
 * Reduces an image to one representative colour and measures how far a colour lies from a set of
 * clusters. The dominant colour comes from a coarse histogram that leaves out skin-like pixels.
 * The cluster cost joins a weighted RGB distance with a penalty for clusters built on few samples.
 * Colours travel packed as 0xRRGGBB.
 */
#include "processing/detect/color.h"

#include <array>
#include <cmath>
#include <limits>

namespace tvl::processing::detect {
namespace {

// Sixteen levels for each of the three channels.
constexpr std::size_t kBins = 16 * 16 * 16;
constexpr std::int64_t kFullSampleCount = 20;
constexpr float kPenaltyPerMissingSample = 5.0f;

std::int32_t red(std::uint32_t c) { return static_cast<std::int32_t>((c >> 16) & 0xFF); }
std::int32_t green(std::uint32_t c) { return static_cast<std::int32_t>((c >> 8) & 0xFF); }
std::int32_t blue(std::uint32_t c) { return static_cast<std::int32_t>(c & 0xFF); }

// max(0, 20 - n) without overflow: counts near the 64-bit minimum would wrap
// around to a negative difference and so lose their penalty.
std::int64_t missing_samples(std::int64_t n) {
  std::int64_t missing = 0;
  if (__builtin_sub_overflow(kFullSampleCount, n, &missing)) return std::numeric_limits<std::int64_t>::max();
  return missing > 0 ? missing : 0;
}

}  // namespace

// The limits on the red to blue spread keep strong colours out of the skin class: (180, 140, 130)
// has a spread of 50 and matches, while (220, 40, 30) has 190 and does not.
bool is_skin_like(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const int spread = int{r} - int{b};
  return r > g && g > b && spread >= 16 && spread <= 59 && r >= 81;
}

std::optional<std::uint32_t> dominant_color(RgbView image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  const std::uint64_t wanted = std::uint64_t{image.width} * image.height;
  const std::uint64_t held = image.pixels.size() / 3;
  // Reads no further than the buffer holds, even when the stated size asks for more pixels.
  const std::uint64_t count = wanted < held ? wanted : held;

  std::array<std::uint32_t, kBins> bins{};
  const std::uint8_t* p = image.pixels.data();
  for (std::uint64_t i = 0; i < count; ++i, p += 3) {
    if (is_skin_like(p[0], p[1], p[2])) continue;
    // (200, 30, 40) falls on levels 12, 1 and 2, so its bin is 12 × 256 + 1 × 16 + 2 = 3090.
    const std::size_t bin = std::size_t{p[0] / 16u} * 256 + std::size_t{p[1] / 16u} * 16 + p[2] / 16u;
    // The count stops at its maximum instead of wrapping to zero.
    if (bins[bin] != std::numeric_limits<std::uint32_t>::max()) ++bins[bin];
  }

  std::size_t best = 0;
  for (std::size_t i = 1; i < kBins; ++i) {
    // Among equal counts the highest bin wins, because the comparison accepts ties.
    if (bins[i] >= bins[best]) best = i;
  }
  // Reached when every pixel was skin-like or the buffer held none.
  if (bins[best] == 0) return std::nullopt;
  // Unpacks the bin and adds 8 to return the middle of its range: 3090 gives (200, 24, 40).
  const std::uint32_t r = static_cast<std::uint32_t>(best / 256) * 16 + 8;
  const std::uint32_t g = static_cast<std::uint32_t>((best / 16) % 16) * 16 + 8;
  const std::uint32_t b = static_cast<std::uint32_t>(best % 16) * 16 + 8;
  return (r << 16) | (g << 8) | b;
}

// The weights of red and blue shift with the mean red of the two colours. Black against white
// gives 162308 + 260100 + 162562 = 584970, a distance of about 765; the products fit in 32 bits
// for any pair.
std::uint32_t redmean_distance_squared(std::uint32_t a, std::uint32_t b) {
  const std::int32_t rmean = (red(a) + red(b)) / 2;
  const std::int32_t dr = red(a) - red(b);
  const std::int32_t dg = green(a) - green(b);
  const std::int32_t db = blue(a) - blue(b);
  const std::int32_t d = (512 + rmean) * dr * dr / 256 + 4 * dg * dg + (767 - rmean) * db * db / 256;
  return static_cast<std::uint32_t>(d);
}

std::optional<float> cluster_score(std::uint32_t rgb, std::span<const ColorCluster> clusters) {
  if (clusters.empty()) return std::nullopt;
  float least = std::numeric_limits<float>::max();
  for (const ColorCluster& cluster : clusters) {
    // Only the low 24 bits are used as the colour.
    const auto centre = static_cast<std::uint32_t>(cluster.rgb & 0xFFFFFF);
    const float distance = std::sqrt(static_cast<float>(redmean_distance_squared(rgb, centre)));
    // Each sample short of 20 costs 5. A cluster at distance 30 with 12 samples scores 70 and
    // loses to one at distance 60 with 20 samples.
    const float penalty = static_cast<float>(missing_samples(cluster.sample_count)) * kPenaltyPerMissingSample;
    const float value = penalty + distance;
    if (value < least) least = value;
  }
  return least;
}

}  // namespace tvl::processing::detect
