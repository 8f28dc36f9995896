/*
 * Finds a tilt by reducing the image to a small grey copy, taking the gradient at each pixel and
 * adding its strength to a histogram of directions folded into one 90° range. The histogram is
 * smoothed to pick a peak near level, and the raw bins around that peak are averaged to refine the
 * angle. The file entry point decodes first and then corrects the sign for the photo's
 * orientation, since the measurement sees the pixels only as stored.
 */
#include "processing/adjust/straighten.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/unique_fd.h"
#include "imaging/decode.h"
#include "imaging/resize.h"

namespace tvl::processing::adjust {
namespace {

using imaging::DecodedImage;

constexpr std::uint32_t kMeasureSide = 1200;
// Each bin is 0.25° wide: bin 0 starts at -45° and bin 180 at level.
constexpr int kBins = 360;
constexpr float kMinMagnitude = 120.0f;
constexpr float kMinAngle = 0.15f;

DecodedImage grey_for_measure(const DecodedImage& image) {
  DecodedImage rgb = imaging::to_rgb8(image);
  const std::uint32_t m = std::max(rgb.width, rgb.height);
  if (m > kMeasureSide) {
    // A 6000 × 4000 image is scaled by 0.2 to 1200 × 800. The floor of 1 below keeps a very thin
    // image from rounding to a zero side: 1 × 3000 would give 0.4.
    const double f = static_cast<double>(kMeasureSide) / m;
    auto side = [&](std::uint32_t v) {
      return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * f)));
    };
    rgb = imaging::resample_u8(rgb, side(rgb.width), side(rgb.height), imaging::ResizeFilter::Bilinear);
  }
  // The loop below writes every byte, so the buffer may start uninitialized. The weights sum to
  // 1000, so white stays 255 after rounding.
  DecodedImage grey = DecodedImage::uninitialized(rgb.width, rgb.height, imaging::PixelLayout::L8);
  const auto& px = rgb.u8();
  for (std::size_t i = 0, n = rgb.pixel_count(); i < n; ++i) {
    // The usual luminance weights in fixed point.
    grey.u8()[i] =
        static_cast<std::uint8_t>((px[i * 3] * 299u + px[i * 3 + 1] * 587u + px[i * 3 + 2] * 114u + 500u) / 1000u);
  }
  return grey;
}

std::int16_t sat16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

std::optional<float> measure_tilt(const DecodedImage& image) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  const DecodedImage grey = grey_for_measure(image);
  const int w = static_cast<int>(grey.width), h = static_cast<int>(grey.height);
  const auto& g = grey.u8();
  // Coordinates past the border repeat the nearest pixel, so the picture's own frame adds no false
  // edge.
  auto at = [&](int x, int y) {
    return static_cast<int>(g[static_cast<std::size_t>(std::clamp(y, 0, h - 1)) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(std::clamp(x, 0, w - 1))]);
  };
  std::array<double, kBins> hist{};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Sobel gradients; with 8-bit input each sum stays within ±1020.
      const float gx = sat16(at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x - 1, y) - at(x - 1, y + 1));
      const float gy = sat16(at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x, y - 1) - at(x + 1, y - 1));
      const float m = std::sqrt(gx * gx + gy * gy);
      if (m < kMinMagnitude) continue;
      // The gradient stands at right angles to its edge, and folding modulo 90° lets horizontal
      // and vertical lines vote together. A gradient at 93° becomes 183, then 3; the opposite one
      // at -177° becomes -87, then 3 as well.
      float a = std::atan2(gy, gx) * 57.29578f + 90.0f;
      a = std::fmod(a, 90.0f);
      if (a >= 45.0f) a -= 90.0f;
      if (a < -45.0f) a += 90.0f;
      // For 3° this is 48 / 90 × 360 = 192. The clamp on the next line keeps a rounded position
      // inside the array.
      const float pos = (a + 45.0f) / 90.0f * static_cast<float>(kBins);
      const int bin = std::clamp(static_cast<int>(pos), 0, kBins - 1);
      hist[static_cast<std::size_t>(bin)] += m;
    }
  }
  double total = 0;
  for (double v : hist) total += v;
  if (total <= 0) return std::nullopt;
  std::array<double, kBins> smooth{};
  for (int i = 0; i < kBins; ++i) {
    double sum = 0;
    // The indexes wrap because -45° and 45° are the same direction after folding.
    for (int k = -2; k <= 2; ++k) sum += hist[static_cast<std::size_t>((i + k + kBins) % kBins)];
    smooth[static_cast<std::size_t>(i)] = sum / 5;
  }
  // Bins 120 to 240 cover -15° to 15°; a stronger peak outside is not considered. Equal peaks
  // resolve to the lower bin.
  int peak = 120;
  for (int i = 121; i <= 240; ++i)
    if (smooth[static_cast<std::size_t>(i)] > smooth[static_cast<std::size_t>(peak)]) peak = i;
  // The peak must reach 1.25 times the mean bin, or the directions are too evenly spread to trust.
  if (smooth[static_cast<std::size_t>(peak)] < 1.25 * total / kBins) return std::nullopt;
  double weighted = 0, weight = 0;
  for (int k = -8; k <= 8; ++k) {
    // Takes the raw bins within 2° of the peak, for a result finer than one bin. With the peak in
    // 120..240, the index stays in 112..248 and needs no wrapping.
    const double v = hist[static_cast<std::size_t>(peak + k)];
    weighted += (peak + k) * v;
    weight += v;
  }
  const double centre = weight > 0 ? weighted / weight : peak;
  const float angle = static_cast<float>(centre / kBins) * 90.0f - 45.0f;
  if (std::fabs(angle) < kMinAngle) return std::nullopt;
  return angle;
}

// Quarter turns need no correction because angles are folded modulo 90°; a mirror swaps clockwise
// and anticlockwise.
float upright_tilt(float stored, imaging::Orientation orientation) {
  const bool mirrored = orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7;
  return mirrored ? -stored : stored;
}

Result<std::optional<float>> detect_tilt(const std::filesystem::path& path) {
  const std::string text = path.string();
  // Opened first for the plain reason a photo that is not there gives.
  const UniqueFd opened(::open(text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!opened.valid()) return Error(std::strerror(errno)).context(fmt::format("opening {}", text));
  auto image = imaging::decode_any(path);
  if (!image) return std::move(image).error().context(fmt::format("decoding {}", text));
  const std::optional<float> stored = measure_tilt(*image);
  // No clear tilt is a successful, empty result, not an error.
  if (!stored) return stored;
  return std::optional<float>(upright_tilt(*stored, imaging::exif_orientation(path)));
}

}  // namespace tvl::processing::adjust
