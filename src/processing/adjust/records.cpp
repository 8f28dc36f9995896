#include "processing/adjust/records.h"

#include <fmt/format.h>

#include <cmath>

#include "processing/adjust/curve.h"

namespace tvl::processing::adjust {
namespace {

constexpr float kSliderEpsilon = 5e-4f;

// A member the record names: null counts as a wrong type, not as absent.
Result<float> number_member(const Json& j, const char* name, std::optional<float> fallback) {
  auto it = j.find(name);
  if (it == j.end()) {
    if (fallback) return *fallback;
    return Error(fmt::format("missing field `{}`", name));
  }
  auto v = FromJson<float>::read(*it);
  if (!v) return Error(fmt::format("{}: {}", name, v.error().message()));
  return *v;
}

Result<Curve> read_curve(const Json& j) {
  if (!j.is_array()) return Error(fmt::format("curve: {}", invalid_type(j, "a sequence").message()));
  Curve out;
  for (const Json& point : j) {
    if (!point.is_array()) return Error(fmt::format("curve: {}", invalid_type(point, "a pair [x, y]").message()));
    if (point.size() != 2) {
      return Error(fmt::format("curve: invalid length {}, expected a pair [x, y]", point.size()));
    }
    auto x = FromJson<float>::read(point[0]);
    if (!x) return Error(fmt::format("curve: {}", x.error().message()));
    auto y = FromJson<float>::read(point[1]);
    if (!y) return Error(fmt::format("curve: {}", y.error().message()));
    out.push_back({*x, *y});
  }
  return out;
}

}  // namespace

std::array<float, 12> slider_values(const AdjustSliders& s) {
  return {s.temp,   s.tint,   s.exposure, s.contrast,   s.highlights, s.shadows,
          s.whites, s.blacks, s.vibrance, s.saturation, s.clarity,    s.texture};
}

AdjustSliders sliders_from(const std::array<float, 12>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

bool slider_active(float value) { return std::fabs(value) > kSliderEpsilon; }

bool is_active(const AdjustRecord& a) {
  for (float v : slider_values(a.sliders))
    if (slider_active(v)) return true;
  return curve_is_active(a.curve);
}

bool is_active(const CropRecord& c) {
  return !(std::fabs(c.rotation_deg) < 0.01f && std::fabs(c.crop_x) < 0.001f && std::fabs(c.crop_y) < 0.001f &&
           std::fabs(c.crop_w - 1) < 0.001f && std::fabs(c.crop_h - 1) < 0.001f);
}

Result<CropRecord> read_crop_input(const Json& j) {
  if (!j.is_object()) return invalid_type(j, "struct CropInput");
  TRY(RecordReader(j, "CropInput", {"crop_x", "crop_y", "crop_w", "crop_h", "rotation_deg"}).refuse_unknown());
  CropRecord c;
  c.crop_x = TRY(number_member(j, "crop_x", std::nullopt));
  c.crop_y = TRY(number_member(j, "crop_y", std::nullopt));
  c.crop_w = TRY(number_member(j, "crop_w", std::nullopt));
  c.crop_h = TRY(number_member(j, "crop_h", std::nullopt));
  c.rotation_deg = TRY(number_member(j, "rotation_deg", std::nullopt));
  return c;
}

Result<AdjustRecord> read_adjust_input(const Json& j) {
  if (!j.is_object()) return invalid_type(j, "struct AdjustInput");
  // A misspelt slider would otherwise read as its default and be saved in silence.
  std::vector<std::string_view> fields(kSliderNames.begin(), kSliderNames.end());
  fields.push_back("curve");
  TRY(RecordReader(j, "AdjustInput", std::move(fields)).refuse_unknown());
  std::array<float, 12> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool optional = i >= 10;  // clarity and texture came later and default to 0
    values[i] = TRY(number_member(j, kSliderNames[i], optional ? std::optional<float>(0.0f) : std::nullopt));
  }
  AdjustRecord a;
  a.sliders = sliders_from(values);
  if (auto it = j.find("curve"); it != j.end()) a.curve = TRY(read_curve(*it));
  return a;
}

}  // namespace tvl::processing::adjust
