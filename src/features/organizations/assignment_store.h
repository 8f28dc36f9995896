// The job_assignments table: the people on a job with their Person-Event ID
// and optional second code. Every function takes a borrowed connection whose
// write lock the caller holds and passes SQLite's own error texts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/organizations/records.h"
#include "db/connection.h"

namespace tvl::db {

// By the person's display name, ASCII letters compared without case.
Result<std::vector<AssignmentWithSubject>> list_assignments_for_job(Connection& conn, std::int64_t job_id);
Result<Assignment> create_assignment(Connection& conn, const NewAssignment& a);
// Inserts the items in one transaction: people already on the job are
// skipped, refused items are counted and the rest committed together. When
// SQLite ends the transaction by itself (a full disk, an I/O error) nothing
// is committed and the call fails.
Result<BulkAssignResult> create_assignments_bulk(Connection& conn, std::int64_t job_id,
                                                 const std::vector<NewAssignment>& items);
Result<Assignment> update_assignment(Connection& conn, const AssignmentUpdate& assignment);
Status delete_assignment(Connection& conn, std::int64_t id);

}  // namespace tvl::db
