#include "db/match_settings.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "db/setting_number.h"
#include "db/settings.h"

namespace tvl::db {
namespace {

std::optional<std::string> stored(Connection& conn, std::string_view key) {
  auto value = read_setting(conn, key);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<float> stored_float(Connection& conn, std::string_view key) {
  const auto text = stored(conn, key);
  if (!text) return std::nullopt;
  return parse_setting_float(*text);
}

// The disable switches fail towards "disabled": a database without the row
// runs with the feature off.
bool disable_switch_on(Connection& conn, std::string_view key) {
  auto value = read_setting(conn, key);
  if (!value.ok() || !value.value()) return true;
  const std::string& text = *value.value();
  if (text == "1") return true;
  if (text.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kTrue[i]) return false;
  }
  return true;
}

}  // namespace

float read_detection_quality_threshold(Connection& conn) {
  return stored_float(conn, "detection_quality_threshold").value_or(0.7f);
}

float read_focus_score_threshold(Connection& conn) {
  return stored_float(conn, "focus_score_threshold").value_or(0.0f);
}

float read_min_bbox_pct_of_largest(Connection& conn) {
  const float value = stored_float(conn, "min_bbox_pct_of_largest").value_or(0.0f);
  // A NaN would pass no comparison; it means no size gate like a missing row.
  if (std::isnan(value)) return 0.0f;
  return std::fmin(std::fmax(value, 0.0f), 1.0f);
}

float read_candidate_noise_floor(Connection& conn) {
  const auto text = stored(conn, "candidate_noise_floor");
  if (!text) return 0.3f;
  const auto value = parse_setting_float(unicode::trim_white_space(*text));
  if (!value || !(*value >= 0.0f && *value <= 1.0f)) return 0.3f;
  return *value;
}

bool read_references_v2_enabled(Connection& conn) {
  const auto text = stored(conn, "references_v2_enabled");
  return !(text && (*text == "0" || *text == "off" || *text == "false"));
}

DetectJobSwitches read_detect_job_switches(Connection& conn) {
  DetectJobSwitches s;
  s.jersey_boost = !disable_switch_on(conn, "disable_jersey_ocr_boost_for_jobs");
  s.color_sampling = !disable_switch_on(conn, "disable_team_color_boost_for_jobs");
  s.color_region_model = !disable_switch_on(conn, "disable_color_region_model_for_jobs");
  return s;
}

}  // namespace tvl::db
