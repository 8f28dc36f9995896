/*
 * Scales a torso crop to 192x192, normalises it into a planar float tensor, runs the session on it
 * and packs three of the output values into a colour. The engine overload only finds the session
 * and passes it on; the other does the work under the session's lock.
 */
#include "processing/detect/color_region_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "imaging/resize.h"

namespace tvl::processing::detect {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::face::color_region_model";
constexpr std::uint32_t kSide = 192;
constexpr std::uint32_t kMinCrop = 8;
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};

// Maps 0 to 1 onto 0 to 255, with values outside the range clamped and NaN taken as 0: 0.5 gives
// 127.5, rounded to 128.
std::uint32_t channel(float v) {
  const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint32_t>(std::round(clamped * 255.0f));
}

}  // namespace

std::optional<std::uint32_t> kit_color(tvl::face::local::loader::LocalEngine& engine, RgbView crop) {
  auto* session = engine.color_region();
  if (session == nullptr) return std::nullopt;
  return kit_color(*session, crop);
}

std::optional<std::uint32_t> kit_color(tvl::face::local::loader::NamedSession& session, RgbView crop) {
  // Held until the return, so preparing the crop is serialised along with the run.
  std::lock_guard lock(session.mutex());
  // A crop under 8 pixels on either side gives no colour, and no warning is logged.
  if (crop.width < kMinCrop || crop.height < kMinCrop) return std::nullopt;
  const std::size_t bytes = std::size_t{crop.width} * crop.height * 3;
  if (crop.pixels.size() < bytes) {
    tvl::logging::warn(kTarget, "color_region_model: input Value build failed: crop holds {} bytes for {}x{}",
                       crop.pixels.size(), crop.width, crop.height);
    return std::nullopt;
  }
  // The buffer may be longer than the crop needs; only the leading bytes are copied.
  const auto source = tvl::imaging::DecodedImage::rgb8_copy(crop.width, crop.height,
                                                            std::span<const std::uint8_t>(crop.pixels).first(bytes));
  const auto resized = tvl::imaging::resample_u8(source, kSide, kSide, tvl::imaging::ResizeFilter::Bilinear);
  const auto& px = resized.u8();

  constexpr std::size_t kPlane = std::size_t{kSide} * kSide;
  tvl::face::ort::Tensor input{{1, 3, kSide, kSide}, std::vector<float>(3 * kPlane)};
  for (std::size_t i = 0; i < kPlane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Interleaved pixels become three planes: channel c of pixel i goes to c * 36864 + i. A red
      // of 255 becomes (1 - 0.485) / 0.229, about 2.25.
      input.values[c * kPlane + i] = (static_cast<float>(px[i * 3 + c]) / 255.0f - kMean[c]) / kStd[c];
    }
  }
  // The run builds the input value, runs and copies the outputs out; its
  // error text names the step that failed.
  auto outputs = session.run_held(std::span(&input, 1));
  if (!outputs.ok()) {
    tvl::logging::warn(kTarget, "color_region_model: session.run failed: {}", outputs.error().full());
    return std::nullopt;
  }
  if (outputs->empty()) {
    tvl::logging::warn(kTarget, "color_region_model: output extract failed: {}", "the model has no output");
    return std::nullopt;
  }
  const std::vector<float>& values = outputs->front().values;
  // The colour is read from indices 4 to 6, so at least seven values are needed.
  if (values.size() < 7) {
    tvl::logging::warn(kTarget, "color_region_model: output too short ({})", values.size());
    return std::nullopt;
  }
  // Outputs of 1.0, 0.5 and 0.0 pack to 0xFF8000.
  return (channel(values[4]) << 16) | (channel(values[5]) << 8) | channel(values[6]);
}

}  // namespace tvl::processing::detect
