/*
 * Turns stored settings into the numbers and switches of matching, with a fallback for each, so
 * that no read error reaches a caller. The plain thresholds go through stored_float and the
 * disable switches through disable_switch_on, while two readers fetch the raw text through stored
 * and judge it themselves.
 */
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

namespace keys = settings::keys;

// A failed read and a missing value look the same to the callers, and both lead them to their
// default.
std::optional<std::string> stored(Connection& conn, const settings::TextKey& key) {
  auto value = settings::stored_text(conn, key);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

float stored_float(Connection& conn, const settings::F32Key& key) {
  auto value = settings::get(conn, key);
  return value.ok() ? value.value() : key.fallback;
}

// The disable switches fail towards "disabled": a database without the row
// (or one that cannot be read) runs with the feature off.
bool disable_switch_on(Connection& conn, const settings::SwitchKey& key) {
  auto value = settings::get(conn, key);
  return value.ok() ? value.value() : true;
}

}  // namespace

float read_detection_quality_threshold(Connection& conn) {
  return stored_float(conn, keys::kDetectionQualityThreshold);
}

float read_focus_score_threshold(Connection& conn) { return stored_float(conn, keys::kFocusScoreThreshold); }

float read_min_bbox_pct_of_largest(Connection& conn) {
  const float value = stored_float(conn, keys::kMinBboxPctOfLargest);
  // A NaN would pass no comparison; it means no size gate like a missing row.
  if (std::isnan(value)) return 0.0f;
  // A stored 1.4 becomes 1 and -0.2 becomes 0.
  return std::fmin(std::fmax(value, 0.0f), 1.0f);
}

float read_candidate_noise_floor(Connection& conn) {
  const auto text = stored(conn, keys::kCandidateNoiseFloor);
  if (!text) return 0.3f;
  const auto value = parse_setting_float(unicode::trim_white_space(*text));
  // The negated range test also refuses NaN, for which every comparison is false.
  if (!value || !(*value >= 0.0f && *value <= 1.0f)) return 0.3f;
  return *value;
}

bool read_references_v2_enabled(Connection& conn) {
  const auto text = stored(conn, keys::kReferencesV2Enabled);
  // Case is not folded, so "OFF" leaves the guardrail on.
  return !(text && (*text == "0" || *text == "off" || *text == "false"));
}

DetectJobSwitches read_detect_job_switches(Connection& conn) {
  DetectJobSwitches s;
  // The settings say "disable" and the fields say "may use", hence the negation in all three.
  s.jersey_boost = !disable_switch_on(conn, keys::kDisableJerseyOcrBoostForJobs);
  s.color_sampling = !disable_switch_on(conn, keys::kDisableTeamColorBoostForJobs);
  s.color_region_model = !disable_switch_on(conn, keys::kDisableColorRegionModelForJobs);
  return s;
}

}  // namespace tvl::db
