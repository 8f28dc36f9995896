// The aggregated views of an organization: photos per person and the
// counters the detection runs left on each job. Each report is one statement
// on a borrowed connection whose write lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct PhotosPerSubjectRow {
  std::int64_t subject_id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  bool is_staff = false;
  std::int64_t photo_count = 0;
  std::int64_t job_count = 0;
  std::optional<std::string> last_seen;
};

struct CascadeStatsRow {
  std::int64_t job_id = 0;
  std::string external_id;
  std::string name;
  std::optional<std::string> shoot_date;
  std::string status;
  std::int64_t faces_total = 0;
  std::int64_t faces_adaface_direct = 0;
  std::int64_t faces_borderline = 0;
  std::int64_t faces_below_floor = 0;
  std::int64_t aws_calls_made = 0;
  std::int64_t aws_calls_skipped_high = 0;
  std::int64_t aws_calls_skipped_low = 0;
  double cascade_high_threshold = 0.40;
  double cascade_low_threshold = 0.30;
  std::int64_t ocr_numbers_read = 0;
  std::int64_t ocr_agreed_with_match = 0;
  std::int64_t ocr_disagreed_with_match = 0;
  std::int64_t alternates_in_use = 0;
};

// Every person of the organization, most photographed first. Only photos of
// the organization's own jobs whose shoot date lies within the optional
// inclusive bounds (compared as text) count.
Result<std::vector<PhotosPerSubjectRow>> photos_per_subject(Connection& conn, std::int64_t organization_id,
                                                            const std::optional<std::string>& start_date,
                                                            const std::optional<std::string>& end_date);
// One row per job of the organization, newest job first.
Result<std::vector<CascadeStatsRow>> cascade_stats(Connection& conn, std::int64_t organization_id);

}  // namespace tvl::db
