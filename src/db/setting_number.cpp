/*
 * Parses a decimal float without regard to the locale, taking the whole text or nothing. A value
 * outside the range of float is parsed again as double, so that it ends as infinity or zero
 * instead of being refused.
 */
#include "db/setting_number.h"

#include <charconv>
#include <cmath>

namespace tvl::db {

std::optional<float> parse_setting_float(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::string_view body = digits.starts_with('-') ? digits.substr(1) : digits;
  if (body.empty() || body.front() == '-') return std::nullopt;
  // The parenthesis keeps out the "nan(...)" form, which std::from_chars would otherwise accept.
  if (body.find_first_of("xXpP(") != std::string_view::npos) return std::nullopt;
  float value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Beyond single precision: a decimal parser rounds to infinity or zero.
    // The locale-free double parse tells which (strtod would follow LC_NUMERIC).
    double wide = 0;
    auto [wptr, wec] = std::from_chars(digits.data(), end, wide, std::chars_format::general);
    // Beyond double as well, the exponent's sign decides: "1e400" becomes infinity, "1e-400" zero.
    // "1e39" never gets here, since it fits a double and turns infinite in the final cast.
    if (wec == std::errc::result_out_of_range) {
      const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
      wide = tiny ? 0.0 : HUGE_VAL;
      if (digits.starts_with('-')) wide = -wide;
    } else if (wec != std::errc() || wptr != end) {
      return std::nullopt;
    }
    return static_cast<float>(wide);
  }
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace tvl::db
