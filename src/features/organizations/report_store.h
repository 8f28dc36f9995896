// The aggregated views of an organization: photos per person and the
// counters the detection runs left on each job. Each report is one statement
// on a borrowed connection whose write lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/organizations/records.h"
#include "db/connection.h"

namespace tvl::db {

// Every person of the organization, most photographed first. Only photos of
// the organization's own jobs whose shoot date lies within the optional
// inclusive bounds (compared as text) count.
Result<std::vector<PhotosPerSubjectRow>> photos_per_subject(Connection& conn, std::int64_t organization_id,
                                                            const std::optional<std::string>& start_date,
                                                            const std::optional<std::string>& end_date);
// One row per job of the organization, newest job first.
Result<std::vector<CascadeStatsRow>> cascade_stats(Connection& conn, std::int64_t organization_id);

}  // namespace tvl::db
