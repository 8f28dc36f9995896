/*
 * Reads and writes the jobs table and seeds a new job from an earlier one. The reads go through
 * one column list and one row mapper, so listings and single lookups yield the same Job shape.
 * Creating a job inserts the row, reads it back for the values the table filled in, and then, if
 * the job has a folder, looks for a sibling job whose roster and kit colours can be copied. The
 * copies run after the insert and report their failures only to the log, so the new job stands
 * without them.
 */
#include "features/organizations/job_store.h"

#include <fmt/format.h>

#include "base/logging.h"

namespace tvl::db {
namespace {

// The order here is the contract with job_from_row, which reads columns by position. Add a column
// at the end, or renumber the mapper with it. The text stops after the table name so that callers
// can append their own WHERE or ORDER BY.
constexpr std::string_view kSelect =
    "SELECT id, external_id, name, organization_id, shoot_date, status, source_folder, notes, stamp_templates, "
    "aws_enabled, created_at, updated_at, completed_at FROM jobs";

// Required columns fall back to 0 or an empty string, while shoot_date, source_folder, notes,
// stamp_templates and completed_at stay optional, so a NULL there can still be told from an empty
// text.
Job job_from_row(const Row& r) {
  Job j;
  j.id = r.int_at(0).value_or(0);
  j.external_id = r.text_at(1).value_or("");
  j.name = r.text_at(2).value_or("");
  j.organization_id = r.int_at(3).value_or(0);
  j.shoot_date = r.text_at(4);
  j.status = r.text_at(5).value_or("");
  j.source_folder = r.text_at(6);
  j.notes = r.text_at(7);
  j.stamp_templates = r.text_at(8);
  j.aws_enabled = r.int_at(9).value_or(0) != 0;
  j.created_at = r.text_at(10).value_or("");
  j.updated_at = r.text_at(11).value_or("");
  j.completed_at = r.text_at(12);
  return j;
}

// The clause is pasted into the SQL as it stands, so it must be fixed text from this code; caller
// values belong in params.
Result<std::vector<Job>> jobs_where(Connection& conn, std::string_view clause, const Params& params) {
  auto rows = TRY(conn.query(fmt::format("{} {}", kSelect, clause), params));
  std::vector<Job> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(job_from_row(r));
  return out;
}

Result<std::int64_t> count_rows(Connection& conn, std::string_view sql, std::int64_t id) {
  auto row = TRY(conn.query_row(sql, {id}));
  return row ? row->int_at(0).value_or(0) : 0;
}

// The newest other job of the organization on the folder that has rows in
// `table`; only the organization's own jobs are sources.
Result<std::optional<std::int64_t>> newest_source(Connection& conn, std::string_view table, const Job& job) {
  // A table name cannot be bound as a parameter, so it is formatted in and must be a literal from
  // the caller. The job must have a source_folder, since it is dereferenced here; create_job
  // returns early when there is none. Newest means the highest id, not the latest shoot date.
  auto row = TRY(conn.query_row(
      fmt::format("SELECT j.id FROM jobs j WHERE j.source_folder = ?1 AND j.id <> ?2 AND j.organization_id = ?3 "
                  "AND EXISTS (SELECT 1 FROM {} x WHERE x.job_id = j.id) ORDER BY j.id DESC LIMIT 1",
                  table),
      {*job.source_folder, job.id, job.organization_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

// The number of assignments copied.
Result<std::int64_t> inherit_roster(Connection& conn, const Job& job) {
  // A job that already has assignments keeps them untouched, so the copy never mixes two rosters.
  // Zero is also the answer when no sibling has a roster, and create_job then logs nothing.
  if (TRY(count_rows(conn, "SELECT COUNT(*) FROM job_assignments WHERE job_id = ?1", job.id)) > 0) return 0;
  auto source = TRY(newest_source(conn, "job_assignments", job));
  if (!source) return 0;
  return conn.execute(
      "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) "
      "SELECT ?1, subject_id, stamp_value, secondary_code FROM job_assignments WHERE job_id = ?2",
      {job.id, *source});
}

// The number of kit colours copied; the source's colour switch goes along.
Result<std::int64_t> inherit_kit(Connection& conn, const Job& job) {
  if (TRY(count_rows(conn, "SELECT COUNT(*) FROM job_team_kit WHERE job_id = ?1", job.id)) > 0) return 0;
  auto source = TRY(newest_source(conn, "job_team_kit", job));
  if (!source) return 0;
  const std::int64_t copied = TRY(
      conn.execute("INSERT INTO job_team_kit (job_id, category_id, rgb) SELECT ?1, category_id, rgb FROM job_team_kit "
                   "WHERE job_id = ?2",
                   {job.id, *source}));
  // The switch is only ever turned on here, never off. If it cannot be read, the copied colours
  // still count and the new job keeps its own setting.
  auto on = conn.query_row("SELECT COALESCE(team_color_filter_enabled, 0) FROM jobs WHERE id = ?1", {*source});
  if (on.ok() && on.value() && on.value()->int_at(0).value_or(0) != 0) {
    TRY(conn.execute("UPDATE jobs SET team_color_filter_enabled = 1 WHERE id = ?1", {job.id}));
  }
  return copied;
}

}  // namespace

Result<std::optional<Job>> get_job(Connection& conn, std::int64_t id) {
  auto row = TRY(conn.query_row(fmt::format("{} WHERE id = ?1", kSelect), {id}));
  if (!row) return std::optional<Job>{};
  return std::optional<Job>(job_from_row(*row));
}

Result<std::vector<Job>> list_jobs(Connection& conn) {
  // A job without a shoot date takes its place by creation time. The comparison is on text, so a
  // bare date sorts as smaller than the same date followed by a time.
  return jobs_where(conn, "ORDER BY COALESCE(shoot_date, created_at) DESC", {});
}

Result<std::vector<Job>> list_jobs_by_org(Connection& conn, std::int64_t organization_id) {
  return jobs_where(conn, "WHERE organization_id = ?1 ORDER BY COALESCE(shoot_date, created_at) DESC",
                    {organization_id});
}

Result<std::vector<Job>> jobs_for_source_folder(Connection& conn, const std::string& path) {
  // The CASE ranks each job by its photos: 2 when none is processed, 1 when some are and some are
  // not, 0 when all are. With 10 photos of which 4 are processed the first test fails and the
  // second holds, giving 1. A job with no photos has nothing processed and so gets 2, not 0.
  return jobs_where(conn,
                    "WHERE source_folder = ?1 ORDER BY CASE WHEN NOT EXISTS (SELECT 1 FROM job_photos p WHERE "
                    "p.job_id = jobs.id AND p.processed_at IS NOT NULL) THEN 2 WHEN EXISTS (SELECT 1 FROM job_photos "
                    "p WHERE p.job_id = jobs.id AND p.processed_at IS NULL) THEN 1 ELSE 0 END, id DESC",
                    {path});
}

Result<Job> create_job(Connection& conn, const NewJob& job, bool inherit_roster_rows) {
  TRY(
      conn.execute("INSERT INTO jobs (external_id, name, organization_id, shoot_date, source_folder, notes) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   {job.external_id, job.name, job.organization_id, job.shoot_date, job.source_folder, job.notes}));
  // Must be taken before the roster and kit copies, which insert rows of their own and would
  // change the last row id.
  const std::int64_t id = conn.last_insert_rowid();
  auto stored = TRY(get_job(conn, id));
  if (!stored) return Error(fmt::format("Job {} not found after insert", id));
  // Without a folder there is no sibling to look for, and the inherit helpers rely on the folder
  // being set.
  if (!stored->source_folder) return std::move(*stored);
  const std::string& folder = *stored->source_folder;

  if (inherit_roster_rows) {
    auto copied = inherit_roster(conn, *stored);
    if (!copied.ok()) {
      logging::warn(kJobsTarget, "jobs_create {}: roster inherit skipped: {}", id, copied.error().message());
    } else if (copied.value() > 0) {
      logging::info(kJobsTarget, "jobs_create {}: inherited {} roster assignment(s) from prior job for folder {}", id,
                    copied.value(), folder);
    }
  }
  auto kit = inherit_kit(conn, *stored);
  if (!kit.ok()) {
    logging::warn(kJobsTarget, "jobs_create {}: kit inherit skipped: {}", id, kit.error().message());
  } else if (kit.value() > 0) {
    logging::info(kJobsTarget, "jobs_create {}: inherited {} team kit color(s) from prior job for folder {}", id,
                  kit.value(), folder);
  }
  // The copy was read before the kit colours were inherited, but the colour switch that
  // inherit_kit may set is not among the selected columns, so the result is not out of date.
  return std::move(*stored);
}

Result<Job> update_job(Connection& conn, const JobUpdate& job) {
  auto current = TRY(get_job(conn, job.id));
  if (!current) return Error(fmt::format("Job {} not found", job.id));
  // Status and the AWS switch keep their stored values when the update leaves them out, which is
  // why the job is read first. The other listed columns are overwritten with whatever the update
  // holds, and the organization is not changed.
  const std::string status = job.status.value_or(current->status);
  const bool aws = job.aws_enabled.value_or(current->aws_enabled);
  TRY(conn.execute(
      "UPDATE jobs SET external_id = ?1, name = ?2, shoot_date = ?3, status = ?4, source_folder = ?5, notes = ?6, "
      "stamp_templates = ?7, aws_enabled = ?8, updated_at = CURRENT_TIMESTAMP WHERE id = ?9",
      {job.external_id, job.name, job.shoot_date, status, job.source_folder, job.notes, job.stamp_templates, aws,
       job.id}));
  auto stored = TRY(get_job(conn, job.id));
  if (!stored) return Error(fmt::format("Job {} not found after update", job.id));
  return std::move(*stored);
}

Status delete_job(Connection& conn, std::int64_t id) {
  // The shadow tables carry no foreign keys: their rows of the job go with it.
  auto tx = TRY(conn.begin());
  TRY(conn.execute("DELETE FROM match_shadow_log WHERE job_id = ?1", {id}));
  TRY(conn.execute("DELETE FROM grown_ref_shadow_log WHERE job_id = ?1", {id}));
  TRY(conn.execute("DELETE FROM grown_ref_shadow_refs WHERE job_id = ?1", {id}));
  TRY(conn.execute("DELETE FROM grown_ref_shadow_runs WHERE job_id = ?1", {id}));
  // These rows know only their photo, so they are found through job_photos and must go while the
  // job's photos still exist, before the job itself.
  TRY(conn.execute(
      "DELETE FROM grown_ref_shadow_photos WHERE photo_id IN (SELECT id FROM job_photos WHERE job_id = ?1)", {id}));
  // An id without a job deletes nothing and still succeeds; the row count is not looked at.
  TRY(conn.execute("DELETE FROM jobs WHERE id = ?1", {id}));
  TRY(tx.commit());
  return {};
}

Result<bool> discard_unprocessed_job(Connection& conn, std::int64_t id) {
  // Conditions and delete form one statement, so no work can be recorded between the check and the
  // removal. A job with no photos passes every test and is deleted. False covers both an unknown
  // id and a job held back by one of the conditions.
  const std::int64_t deleted = TRY(conn.execute(
      "DELETE FROM jobs WHERE id = ?1 "
      "AND NOT EXISTS (SELECT 1 FROM job_photos p WHERE p.job_id = ?1 AND p.processed_at IS NOT NULL) "
      "AND NOT EXISTS (SELECT 1 FROM face_detections d JOIN job_photos p ON p.id = d.photo_id WHERE p.job_id = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM photo_subjects s JOIN job_photos p ON p.id = s.photo_id WHERE p.job_id = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM photo_iptc_persons i JOIN job_photos p ON p.id = i.photo_id WHERE p.job_id = ?1)",
      {id}));
  return deleted > 0;
}

Status set_confidence_level(Connection& conn, std::int64_t id, const std::optional<std::string>& level) {
  // SQLite counts a matched row even when the value stays the same, so zero can only mean that the
  // id does not exist.
  if (TRY(conn.execute("UPDATE jobs SET confidence_level = ?1 WHERE id = ?2", {level, id})) == 0) {
    return Error(fmt::format("no job {}", id));
  }
  return {};
}

Status set_match_scope(Connection& conn, std::int64_t id, const std::optional<std::string>& scope) {
  if (TRY(conn.execute("UPDATE jobs SET match_scope = ?1 WHERE id = ?2", {scope, id})) == 0) {
    return Error(fmt::format("no job {}", id));
  }
  return {};
}

}  // namespace tvl::db
