/*
 * Converts edits between their struct, array and path-keyed forms, and tells whether a record
 * strays from neutral by more than a small tolerance.
 */
#include "processing/adjust/records.h"

#include <cmath>
#include <utility>

#include "processing/adjust/curve.h"

namespace tvl::processing::adjust {
namespace {

constexpr float kSliderEpsilon = 5e-4f;

}  // namespace

std::array<float, 12> slider_values(const AdjustSliders& s) {
  return {s.temp,   s.tint,   s.exposure, s.contrast,   s.highlights, s.shadows,
          s.whites, s.blacks, s.vibrance, s.saturation, s.clarity,    s.texture};
}

// Purely positional: the order here, in slider_values, in kSliderNames and in the struct's
// declaration must agree, or a value lands on the wrong slider with no compile error.
AdjustSliders sliders_from(const std::array<float, 12>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

bool slider_active(float value) { return std::fabs(value) > kSliderEpsilon; }

bool is_active(const AdjustRecord& a) {
  for (float v : slider_values(a.sliders))
    if (slider_active(v)) return true;
  return curve_is_active(a.curve);
}

// Written as a negated "all near default" test, so a NaN field makes a crop active, whereas a NaN
// slider counts as neutral.
bool is_active(const CropRecord& c) {
  return !(std::fabs(c.rotation_deg) < 0.01f && std::fabs(c.crop_x) < 0.001f && std::fabs(c.crop_y) < 0.001f &&
           std::fabs(c.crop_w - 1) < 0.001f && std::fabs(c.crop_h - 1) < 0.001f);
}

CropRecord crop_record(std::string file_path, const CropInput& c) {
  return CropRecord{std::move(file_path), c.crop_x, c.crop_y, c.crop_w, c.crop_h, c.rotation_deg};
}

AdjustRecord adjust_record(std::string file_path, const AdjustInput& a) {
  return AdjustRecord{std::move(file_path), a.sliders, a.curve};
}

}  // namespace tvl::processing::adjust
