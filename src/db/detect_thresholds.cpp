#include "db/detect_thresholds.h"

#include <charconv>
#include <cmath>

#include "db/settings.h"

namespace tvl::db {
namespace {

// The whole text as a decimal float: an optional sign, digits with an
// optional fraction and exponent, or inf, infinity and NaN in any case. No
// blanks and no hexadecimal form.
std::optional<float> parse_float(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  std::string_view body = digits.starts_with('-') ? digits.substr(1) : digits;
  if (body.empty() || body.front() == '-') return std::nullopt;
  if (body.find_first_of("xXpP(") != std::string_view::npos) return std::nullopt;
  float value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range && ptr == end) {
    // Beyond single precision: a decimal parser rounds to infinity or zero.
    // The locale-free double parse tells which (strtod would follow LC_NUMERIC).
    double wide = 0;
    auto [wptr, wec] = std::from_chars(digits.data(), end, wide, std::chars_format::general);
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

float setting_float(Connection& conn, std::string_view key, float fallback) {
  auto stored = read_setting(conn, key);
  if (!stored.ok() || !stored.value()) return fallback;
  return parse_float(*stored.value()).value_or(fallback);
}

std::optional<float> level_value(std::string_view level) {
  if (level == "low") return 0.35f;
  if (level == "medium") return 0.45f;
  if (level == "high") return 0.50f;
  return std::nullopt;
}

}  // namespace

AutoThresholds read_auto_thresholds(Connection& conn, std::optional<std::string_view> level) {
  AutoThresholds t;
  const float a = setting_float(conn, "auto_stamp_threshold", 0.35f);
  t.match = setting_float(conn, "match_threshold", 0.25f);
  t.auto_approve = a;
  if (!level) return t;
  const std::optional<float> by_level = level_value(*level);
  auto enabled = read_setting(conn, "auto_approve_enabled");
  const bool switched_off = enabled.ok() && enabled.value() && (*enabled.value() == "0" || *enabled.value() == "false");
  if (switched_off || a > 1.0f) {
    t.auto_approve = std::isnan(a) ? 1.01f : std::fmax(a, 1.01f);
  } else {
    t.auto_approve = by_level.value_or(a);
  }
  return t;
}

AutoThresholds job_cascade_thresholds(Connection& conn, std::int64_t job_id) {
  auto row = conn.query_row("SELECT confidence_level FROM jobs WHERE id = ?1", {job_id});
  std::optional<std::string> level;
  if (row.ok() && row.value()) level = row.value()->text_at(0);
  if (level && level_value(*level)) return read_auto_thresholds(conn, std::string_view(*level));
  return read_auto_thresholds(conn, std::nullopt);
}

}  // namespace tvl::db
