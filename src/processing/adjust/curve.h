// The tone curve's three forms: raw points, the normalised form (finite,
// within 0..1, sorted, merged within 1e-4, non-decreasing, spanning 0..1)
// and the stored text of `curve_points`. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "processing/adjust/records.h"

namespace tvl::processing::adjust {

inline constexpr std::string_view kCurveTarget = "tarnsvale_local_lib::processing::adjust::curve";

Curve normalize_curve(const Curve& points);
// At least two normalised points and one with |y - x| > 1/512.
bool curve_is_active(const Curve& points);
// '' when inactive, else "[[0.2500,0.3100],...]".
std::string curve_to_stored_text(const Curve& points);
// Blank text is the empty curve; text that is not an array of pairs logs a
// warning and reads as the empty curve too.
Curve curve_from_stored_text(std::string_view text);

// The monotone cubic Hermite table: entry i is the curve at i / 255.
// `points` must be normalised with at least two points.
std::array<float, 256> curve_table(const Curve& points);

}  // namespace tvl::processing::adjust
