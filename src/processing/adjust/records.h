// A photo's stored edits: the crop (a rectangle in fractions of the upright
// picture and a straightening angle) and the adjustments (twelve sliders and
// a tone curve), all 32-bit floats keyed by the exact file path, with the
// page's input forms and the tests that tell whether a record changes
// anything. The edits family describes their JSON: as answered, as a send's
// recipe stores them, and as the page sends them.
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
  bool operator==(const CropRecord&) const = default;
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
  bool operator==(const AdjustSliders&) const = default;
};

struct AdjustRecord {
  std::string file_path;
  AdjustSliders sliders;
  Curve curve;
  bool operator==(const AdjustRecord&) const = default;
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

// What the page sends for a photo's crop and adjustments: the record
// without its path, which the command names beside it (the edits family
// describes both forms, and its generated readers read them).
struct CropInput {
  float crop_x = 0, crop_y = 0, crop_w = 1, crop_h = 1, rotation_deg = 0;
};
struct AdjustInput {
  AdjustSliders sliders;
  Curve curve;
};
CropRecord crop_record(std::string file_path, const CropInput& crop);
AdjustRecord adjust_record(std::string file_path, const AdjustInput& adjust);

}  // namespace tvl::processing::adjust
