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

// Every photo of the job, in the database's byte order of file_path.
Result<std::vector<JobPhoto>> list_job_photos_by_path(Connection& conn, std::int64_t job_id);

// (status text, row count) for each status the job's photos hold.
Result<std::vector<std::pair<std::string, std::int64_t>>> job_status_counts(Connection& conn, std::int64_t job_id);

}  // namespace tvl::db
