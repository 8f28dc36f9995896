// The match thresholds of the detection run: the application-wide settings
// and the per-job confidence level. Read by the job commands and by the
// detection run on a connection whose write lock the caller holds. Never fail:
// missing or unreadable settings give the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.h"

namespace tvl::db {

struct AutoThresholds {
  float auto_approve = 0.35f;
  float match = 0.25f;
};

// The settings auto_stamp_threshold (0.35) and match_threshold (0.25); with a
// level ("low", "medium", "high") the auto-approve value is the level's,
// unless auto-approve is off (auto_approve_enabled "0" or "false", or an
// auto_stamp_threshold above 1), when it is at least 1.01.
AutoThresholds read_auto_thresholds(Connection& conn, std::optional<std::string_view> level);
// The thresholds for the job's confidence_level; any other stored text, NULL
// or a missing job read as no level.
AutoThresholds job_cascade_thresholds(Connection& conn, std::int64_t job_id);

}  // namespace tvl::db
