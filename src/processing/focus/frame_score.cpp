#include "processing/focus/frame_score.h"

#include <algorithm>

#include "base/runtime.h"
#include "imaging/pixel_buffer.h"

namespace tvl::processing::focus {
namespace {

constexpr std::uint32_t kGrid = 5;
// A tile needs an interior: at least 3 pixels each way.
constexpr std::uint32_t kMinTileSide = 3;

float tile_variance(const imaging::PixelBuffer<float>& luma, std::size_t stride, std::uint32_t x0, std::uint32_t x1,
                    std::uint32_t y0, std::uint32_t y1) {
  double sum = 0, sum_sq = 0;
  std::uint64_t n = 0;
  for (std::uint32_t y = y0 + 1; y + 1 < y1; ++y) {
    const float* row = luma.data() + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = x0 + 1; x + 1 < x1; ++x) {
      const float d = row[x - stride] + row[x + stride] + row[x - 1] + row[x + 1] - 4.0f * row[x];
      sum += d;
      sum_sq += static_cast<double>(d) * d;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean = sum / static_cast<double>(n);
  return static_cast<float>(std::max(0.0, sum_sq / static_cast<double>(n) - mean * mean));
}

}  // namespace

FrameScore frame_score(const imaging::DecodedImage& image, std::size_t workers) {
  imaging::DecodedImage converted;
  const imaging::DecodedImage& rgb = imaging::as_rgb8(image, converted);
  const std::uint32_t w = rgb.width, h = rgb.height;
  FrameScore out{0, w, h, std::max(w, h) < kConfidentLongEdge};
  const auto& px = rgb.u8();
  // Pooled and left unfilled (every element is written below): on a worker
  // thread a fresh buffer of this size is new pages each time, whose faults
  // cost more than the whole score.
  imaging::PixelBuffer<float> luma(static_cast<std::size_t>(w) * h);
  // A row of tiles reads only its own rows of luma, so each row of the grid
  // converts its rows and scores its tiles by itself; the largest of the
  // same variances is the same score however the rows are shared out.
  float best[kGrid] = {};
  const auto grid_row = [&](std::size_t r) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t{r} * h / kGrid);
    const auto y1 = static_cast<std::uint32_t>(std::uint64_t{r + 1} * h / kGrid);
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      luma[i] = 0.299f * px[i * 3] + 0.587f * px[i * 3 + 1] + 0.114f * px[i * 3 + 2];
    }
    if (y1 - y0 < kMinTileSide) return;
    for (std::uint32_t c = 0; c < kGrid; ++c) {
      const auto x0 = static_cast<std::uint32_t>(std::uint64_t{c} * w / kGrid);
      const auto x1 = static_cast<std::uint32_t>(std::uint64_t{c + 1} * w / kGrid);
      if (x1 - x0 < kMinTileSide) continue;
      best[r] = std::max(best[r], tile_variance(luma, w, x0, x1, y0, y1));
    }
  };
  const bool shared =
      workers > 1 && parallel_for(Runtime::global(), kGrid, {}, grid_row, std::min<std::size_t>(workers, kGrid));
  if (!shared) {
    std::fill(std::begin(best), std::end(best), 0.0f);
    for (std::size_t r = 0; r < kGrid; ++r) grid_row(r);
  }
  out.score = *std::max_element(std::begin(best), std::end(best));
  return out;
}

}  // namespace tvl::processing::focus
