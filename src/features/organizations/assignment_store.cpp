/*
 * Reads and writes the rows that put a person on a job. Single writes read the row back by id and
 * answer what the table holds, including the columns it fills itself. The bulk insert runs in a
 * transaction of its own and sorts each item into created, skipped or errored, so one refused item
 * does not cost the others.
 */
#include "features/organizations/assignment_store.h"

#include <fmt/format.h>

namespace tvl::db {
namespace {

// Shared by the single and the bulk insert. The id and created_at are not given, so the table
// supplies them.
constexpr std::string_view kInsert =
    "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) VALUES (?1, ?2, ?3, ?4)";

// Columns are read by position, so the SELECT list and the members of Assignment must keep the
// same order. The second code alone stays optional; a NULL elsewhere would read as 0 or an empty
// text.
Result<std::optional<Assignment>> get_assignment(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(
      "SELECT id, job_id, subject_id, stamp_value, secondary_code, created_at FROM job_assignments WHERE id = ?1",
      {id}));
  if (!row) return std::optional<Assignment>{};
  const Row& r = *row;
  return std::optional<Assignment>(Assignment{r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.int_at(2).value_or(0),
                                              r.text_at(3).value_or(""), r.text_at(4), r.text_at(5).value_or("")});
}

}  // namespace

// The inner join supplies the person's names and leaves out an assignment whose subject has no
// row.
Result<std::vector<AssignmentWithSubject>> list_assignments_for_job(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(
      conn.query("SELECT a.id, a.job_id, a.subject_id, a.stamp_value, a.secondary_code, s.external_id, s.display_name "
                 "FROM job_assignments a JOIN subjects s ON s.id = a.subject_id WHERE a.job_id = ?1 "
                 "ORDER BY s.display_name COLLATE NOCASE",
                 {job_id}));
  std::vector<AssignmentWithSubject> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.int_at(2).value_or(0), r.text_at(3).value_or(""),
                   r.text_at(4), r.text_at(5).value_or(""), r.text_at(6).value_or("")});
  }
  return out;
}

Result<Assignment> create_assignment(Connection& conn, const NewAssignment& a) {
  TRY(conn.execute(kInsert, {a.job_id, a.subject_id, a.stamp_value, a.secondary_code}));
  // Must be read before any other insert on this connection, which would replace it; the write
  // lock the caller holds keeps others out.
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_assignment(conn, id));
  if (!stored) return Error(fmt::format("Assignment {} not found after insert", id));
  return std::move(*stored);
}

Result<BulkAssignResult> create_assignments_bulk(Connection& conn, std::int64_t job_id,
                                                 const std::vector<NewAssignment>& items) {
  Transaction tx = TRY(conn.begin());
  BulkAssignResult result;
  for (const NewAssignment& item : items) {
    // An item for another job is refused before it reaches the table. With job_id 5 in a bulk for
    // job 7 it is counted as errored, and the loop goes on.
    if (item.job_id != job_id) {
      ++result.errored;
      result.errors.push_back({item.subject_id, fmt::format("subject {} carries job_id {} but bulk is scoped to {}",
                                                            item.subject_id, item.job_id, job_id)});
      continue;
    }
    // A failed existence test counts as "not yet assigned": the insert
    // then meets the constraint itself.
    auto exists = conn.query_row("SELECT 1 FROM job_assignments WHERE job_id = ?1 AND subject_id = ?2 LIMIT 1",
                                 {job_id, item.subject_id});
    // The test also sees rows inserted earlier in this transaction, so a person listed twice in
    // the items is created once and then skipped once.
    if (exists.ok() && exists.value()) {
      ++result.skipped_duplicate;
      continue;
    }
    auto inserted = conn.execute(kInsert, {item.job_id, item.subject_id, item.stamp_value, item.secondary_code});
    if (inserted.ok()) {
      ++result.created;
      continue;
    }
    // Some failures (a full disk, an I/O error) make SQLite roll the whole
    // transaction back; going on would commit later items one by one.
    if (!conn.in_transaction()) {
      return Error(fmt::format("no assignments were saved: {}", inserted.error().message()));
    }
    // An ordinary constraint failure undoes just its own statement, so the transaction is still
    // open and the remaining items can follow. In a result that is returned, created, skipped and
    // errored add up to the number of items.
    ++result.errored;
    result.errors.push_back({item.subject_id, inserted.error().message()});
  }
  // The counts are answered only after the commit; if it fails, the caller gets the error instead.
  TRY(tx.commit());
  return result;
}

// Changes the two codes and never the job or the person. SQLite treats an UPDATE that matches no
// row as a success, so an unknown id shows up only in the read back.
Result<Assignment> update_assignment(Connection& conn, const AssignmentUpdate& a) {
  TRY(conn.execute("UPDATE job_assignments SET stamp_value = ?1, secondary_code = ?2 WHERE id = ?3",
                   {a.stamp_value, a.secondary_code, a.id}));
  auto stored = TRY(get_assignment(conn, a.id));
  if (!stored) return Error(fmt::format("Assignment {} not found after update", a.id));
  return std::move(*stored);
}

// An id without a row is a success as well.
Status delete_assignment(Connection& conn, std::int64_t id) {
  TRY(conn.execute("DELETE FROM job_assignments WHERE id = ?1", {id}));
  return {};
}

}  // namespace tvl::db
