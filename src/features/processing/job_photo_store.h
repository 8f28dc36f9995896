// The rows that put files into a job: the lookup by (job, path), the insert
// of a newly scanned file, the job's photos by path and the counts by
// status. Each takes a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/detection_tables.h"

namespace tvl::db {

Result<std::optional<JobPhoto>> find_job_photo(Connection& conn, std::int64_t job_id, const std::string& path);

// Inserts the pair when absent; refreshes a differing fingerprint of an
// existing row; answers the stored row.
Result<JobPhoto> upsert_job_photo(Connection& conn, std::int64_t job_id, const std::string& path,
                                  const std::string& file_hash);

// Every photo of the job, in the database's byte order of file_path, with the
// status shown for it: "unmatched" for a "matched" photo in which no one was
// found or linked.
Result<std::vector<JobPhoto>> list_job_photos_by_path(Connection& conn, std::int64_t job_id);

// (shown status, row count) over the same rows and status as the list above.
Result<std::vector<std::pair<std::string, std::int64_t>>> job_status_counts(Connection& conn, std::int64_t job_id);

}  // namespace tvl::db
