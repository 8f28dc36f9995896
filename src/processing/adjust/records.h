// A photo's stored edits: the crop (a rectangle in fractions of the upright
// picture and a straightening angle) and the adjustments (twelve sliders and
// a tone curve), all 32-bit floats keyed by the exact file path, with the
// readers of their inputs and the tests that tell whether a record changes
// anything. The edits family describes the JSON they are answered as.
// Plain values; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::processing::adjust {

struct CurvePoint {
  float x = 0;
  float y = 0;
  bool operator==(const CurvePoint&) const = default;
};
using Curve = std::vector<CurvePoint>;

struct CropRecord {
  std::string file_path;
  float crop_x = 0;
  float crop_y = 0;
  float crop_w = 1;
  float crop_h = 1;
  float rotation_deg = 0;
};

struct AdjustSliders {
  float temp = 0;
  float tint = 0;
  float exposure = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  float whites = 0;
  float blacks = 0;
  float vibrance = 0;
  float saturation = 0;
  float clarity = 0;
  float texture = 0;
};

struct AdjustRecord {
  std::string file_path;
  AdjustSliders sliders;
  Curve curve;
};

// The slider names in table order, `temp` to `texture`.
inline constexpr std::array<const char*, 12> kSliderNames = {"temp",       "tint",       "exposure", "contrast",
                                                             "highlights", "shadows",    "whites",   "blacks",
                                                             "vibrance",   "saturation", "clarity",  "texture"};
// The twelve sliders in table order, for loops over all of them.
std::array<float, 12> slider_values(const AdjustSliders& s);
AdjustSliders sliders_from(const std::array<float, 12>& values);

// Above 5e-4 in absolute value; NaN counts as neutral.
bool slider_active(float value);
bool is_active(const AdjustRecord& adjust);
bool is_active(const CropRecord& crop);

// The command inputs: CropInput (all five required) and AdjustInput (ten
// sliders required, clarity, texture and curve optional). Failures carry the
// reader's texts naming the member.
Result<CropRecord> read_crop_input(const Json& j);
Result<AdjustRecord> read_adjust_input(const Json& j);

}  // namespace tvl::processing::adjust

template <>
struct tvl::FromJson<tvl::processing::adjust::CropRecord> {
  static Result<tvl::processing::adjust::CropRecord> read(const Json& j) {
    return tvl::processing::adjust::read_crop_input(j);
  }
};
template <>
struct tvl::FromJson<tvl::processing::adjust::AdjustRecord> {
  static Result<tvl::processing::adjust::AdjustRecord> read(const Json& j) {
    return tvl::processing::adjust::read_adjust_input(j);
  }
};
