// The jobs table: the shoots of an organization, with the carry-over of an
// earlier job's roster and kit colours into a new job on the same folder.
// Every function takes a borrowed connection whose write lock the caller
// holds; no function opens a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/organizations/records.h"
#include "db/connection.h"

namespace tvl::db {

inline constexpr std::string_view kJobsTarget = "tarnsvale_local_lib::commands::jobs";

Result<std::optional<Job>> get_job(Connection& conn, std::int64_t id);
// Newest shoot first (the shoot date, else the creation time, as text).
Result<std::vector<Job>> list_jobs(Connection& conn);
Result<std::vector<Job>> list_jobs_by_org(Connection& conn, std::int64_t organization_id);
// Jobs on exactly this folder: fully processed first, then partly, then
// unprocessed; newer first within each.
Result<std::vector<Job>> jobs_for_source_folder(Connection& conn, const std::string& path);

// Inserts the job, reads it back, then copies assignments (unless
// `inherit_roster` is false) and kit colours from the newest earlier job of
// the same organization on the same folder. The copies are best effort and
// logged; they never fail the call.
Result<Job> create_job(Connection& conn, const NewJob& job, bool inherit_roster);
Result<Job> update_job(Connection& conn, const JobUpdate& job);
Status delete_job(Connection& conn, std::int64_t id);
// Deletes the job only when no photo of it was processed, detected, linked
// or tagged; true when it was deleted.
Result<bool> discard_unprocessed_job(Connection& conn, std::int64_t id);
// Writes the column; "no job {}" when no row has the id.
Status set_confidence_level(Connection& conn, std::int64_t id, const std::optional<std::string>& level);
Status set_match_scope(Connection& conn, std::int64_t id, const std::optional<std::string>& scope);

}  // namespace tvl::db
