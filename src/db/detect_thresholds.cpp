/*
 * Works out the auto-approve and match thresholds from the settings and, for a job, its confidence
 * level. job_cascade_thresholds passes on only a level that level_value knows, and
 * read_auto_thresholds applies it.
 */
#include "db/detect_thresholds.h"

#include <cmath>

#include "db/settings.h"

namespace tvl::db {
namespace {

// A failed read gives the key's fallback, so callers need no error path.
float setting_float(Connection& conn, const settings::F32Key& key) {
  auto stored = settings::get(conn, key);
  return stored.ok() ? stored.value() : key.fallback;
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
  const float a = setting_float(conn, settings::keys::kAutoStampThreshold);
  t.match = setting_float(conn, settings::keys::kMatchThreshold);
  t.auto_approve = a;
  // Without a level the stored value is returned as it is, and auto_approve_enabled is not
  // consulted.
  if (!level) return t;
  const std::optional<float> by_level = level_value(*level);
  auto enabled = settings::stored_text(conn, settings::keys::kAutoApproveEnabled);
  const bool switched_off = enabled.ok() && enabled.value() && (*enabled.value() == "0" || *enabled.value() == "false");
  if (switched_off || a > 1.0f) {
    // Keeps the bar above 1: a stored 0.35 becomes 1.01, while 1.2 stays 1.2.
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
