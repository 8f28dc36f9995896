/*
 * Runs the SQL behind a detection run: it turns a scope into reference and jersey number rows,
 * resets the job, and stores faces, tags and statuses. The reference loaders differ in the joins
 * and WHERE text they hand to select_references, which adds the column list and the alternates
 * filter. Run state is shared through the setting detect_status: reset_job_for_run adds the job,
 * finish_detect_run takes it out, and fail_unfinished_detect_runs turns what is left over into
 * "failed". That last call has to come before a process starts its first run, since it takes each
 * job named there for a dead one.
 */
#include "db/detect_run_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

#include "base/json.h"
#include "db/settings.h"
#include "db/sql_text.h"

namespace tvl::db {
namespace {

constexpr const auto& kDetectStatus = tvl::settings::keys::kDetectStatus;
constexpr std::string_view kDetectIdle = "idle";
constexpr std::string_view kDetectFailed = "failed";

// detect_status holds "idle", "failed" or {"running": [job ids]}: the runs
// under way, written in the transactions that start and end them.
Result<std::set<std::int64_t>> running_jobs(Connection& conn) {
  std::set<std::int64_t> out;
  auto text = TRY(tvl::settings::stored_text(conn, kDetectStatus));
  if (!text) return out;
  // Parsing with exceptions off yields a discarded value for text that is not JSON. The bare words
  // idle and failed take that path, fail is_object below and read as no runs.
  const tvl::Json value = tvl::Json::parse(*text, nullptr, false);
  if (!value.is_object() || !value.contains("running") || !value["running"].is_array()) return out;
  for (const auto& id : value["running"]) {
    if (id.is_number_integer()) out.insert(id.get<std::int64_t>());
  }
  return out;
}

// Reads the set, lets `change` edit it and writes it back whole, so nothing else may write
// detect_status in between; the caller's lock or transaction ensures that. With jobs 3 and 7 under
// way the value is {"running":[3,7]}; once both are erased it is idle. An earlier "failed" is
// overwritten either way, because it reads as an empty set.
template <typename F>
Status note_running_jobs(Connection& conn, F&& change) {
  std::set<std::int64_t> jobs = TRY(running_jobs(conn));
  change(jobs);
  const std::string value = jobs.empty() ? std::string(kDetectIdle) : tvl::Json{{"running", tvl::Json(jobs)}}.dump();
  TRY(tvl::settings::set_text(conn, kDetectStatus, value));
  return {};
}

// COALESCE turns a NULL path into '', so such a row is flagged 0.
constexpr std::string_view kAltColumn =
    ", CASE WHEN COALESCE(fe.source_image_path, '') LIKE 'alternate:%' THEN 1 ELSE 0 END";
// Starts with AND, so the text before it must already hold a WHERE clause. Without COALESCE a NULL
// path would make NOT LIKE yield NULL, and references that have no source path would drop out of
// the result.
constexpr std::string_view kNoAlternates = " AND COALESCE(fe.source_image_path, '') NOT LIKE 'alternate:%'";

// Reads columns by position: embedding id, subject id, embedding, then the alternate flag.
// `with_alternates` must be true only if the query selects that fourth column; the && keeps it
// from being read otherwise.
Result<std::vector<ScopedReferenceRow>> reference_rows(Connection& conn, const std::string& sql, const Params& params,
                                                       bool with_alternates) {
  auto rows = TRY(conn.query(sql, params));
  std::vector<ScopedReferenceRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back(
        {r.int_at(0).value_or(0), r.int_at(1).value_or(0), r[2], with_alternates && r.int_at(3).value_or(0) != 0});
  }
  return out;
}

enum class Alternates { Flagged, Unflagged };

// The references of subjects `s` with embeddings `fe` that `rest` (joins
// and the WHERE clause) picks, alternates left out unless `with_alternates`,
// and flagged as such only when asked.
Result<std::vector<ScopedReferenceRow>> select_references(Connection& conn, std::string_view rest, const Params& params,
                                                          bool with_alternates, Alternates flag) {
  std::string sql = "SELECT fe.id, fe.subject_id, fe.embedding";
  // Alternates that were filtered out need no flag, so the extra column is selected only when they
  // are both wanted and asked to be marked. The same value tells reference_rows whether column 3
  // exists.
  const bool flagged = with_alternates && flag == Alternates::Flagged;
  if (flagged) sql += kAltColumn;
  sql += " FROM face_embeddings fe JOIN subjects s ON s.id = fe.subject_id";
  sql += rest;
  if (!with_alternates) sql += kNoAlternates;
  return reference_rows(conn, sql, params, flagged);
}

Result<SubjectNumberRows> number_rows(Connection& conn, std::string_view sql, const Params& params) {
  auto rows = TRY(conn.query(sql, params));
  SubjectNumberRows out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // A row without an integer id is skipped rather than stored under a made-up id.
    if (auto id = r.int_at(0)) out.emplace_back(*id, r.text_at(1).value_or(""));
  }
  return out;
}

// The comparison is exact: "Global" or an empty text counts as no scope, and the caller moves on
// to its next source.
bool valid_scope(const std::optional<std::string>& s) { return s && (*s == "job" || *s == "global"); }

}  // namespace

// Cannot report an error: a failed query, a missing job, a NULL and an unknown text all fall
// through to the next source. With match_scope NULL on the job and "global" in the setting the
// answer is "global".
std::string read_match_scope(Connection& conn, std::int64_t job_id) {
  auto own = conn.query_row("SELECT match_scope FROM jobs WHERE id = ?1", {job_id});
  if (own.ok() && own->has_value()) {
    auto text = (**own).text_at(0);
    if (valid_scope(text)) return *text;
  }
  auto setting = tvl::settings::stored_text(conn, tvl::settings::keys::kMatchScope);
  if (setting.ok() && valid_scope(*setting)) return **setting;
  return "job";
}

// When `global` is set, `job_id` plays no part. COALESCE makes a NULL is_staff count as not staff,
// so those subjects stay in scope.
Result<std::vector<ScopedReferenceRow>> load_scope_references(Connection& conn, bool global, std::int64_t job_id,
                                                              std::string_view model_id, bool with_alternates) {
  if (global) {
    return select_references(conn, " WHERE COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?1", {model_id},
                             with_alternates, Alternates::Flagged);
  }
  return select_references(conn,
                           " JOIN job_assignments ja ON ja.subject_id = s.id WHERE ja.job_id = ?1 AND "
                           "COALESCE(s.is_staff, 0) = 0 AND fe.model_version = ?2",
                           {job_id, model_id}, with_alternates, Alternates::Flagged);
}

// The ids are tested with IN, so an id listed twice does not repeat its references.
Result<std::vector<ScopedReferenceRow>> load_subjects_references(Connection& conn, std::span<const std::int64_t> ids,
                                                                 std::string_view model_id, bool with_alternates) {
  if (ids.empty()) return std::vector<ScopedReferenceRow>{};
  return select_references(conn,
                           " WHERE s.id IN (SELECT value FROM json_each(?1)) AND COALESCE(s.is_staff, 0) = 0 AND "
                           "fe.model_version = ?2",
                           {json_ids(ids), model_id}, with_alternates, Alternates::Flagged);
}

// Takes the complement of load_scope_references within the job's organization. Staff count as
// outsiders even when assigned to the job, matching their exclusion from the scope. A job that is
// missing or has no organization gives no rows, since a comparison with NULL is never true. The
// rows carry alternate = false even where an alternate was loaded.
Result<std::vector<ScopedReferenceRow>> load_outsider_references(Connection& conn, bool global, std::int64_t job_id,
                                                                 std::string_view model_id, bool with_alternates) {
  if (global) {
    return select_references(conn, " WHERE COALESCE(s.is_staff, 0) <> 0 AND fe.model_version = ?1", {model_id},
                             with_alternates, Alternates::Unflagged);
  }
  return select_references(
      conn,
      " WHERE s.organization_id = (SELECT organization_id FROM jobs WHERE id = ?1) AND fe.model_version = ?2 AND "
      "(COALESCE(s.is_staff, 0) <> 0 OR s.id NOT IN (SELECT subject_id FROM job_assignments WHERE job_id = ?1))",
      {job_id, model_id}, with_alternates, Alternates::Unflagged);
}

// The given subjects may span organizations: with subject 4 in organization 1 and subject 9 in
// organization 2, everyone else in either one is an outsider. A staff member among the ids is
// returned too. ?1 appears twice in the text but is bound once.
Result<std::vector<ScopedReferenceRow>> load_subjects_outsider_references(Connection& conn,
                                                                          std::span<const std::int64_t> ids,
                                                                          std::string_view model_id,
                                                                          bool with_alternates) {
  if (ids.empty()) return std::vector<ScopedReferenceRow>{};
  return select_references(conn,
                           " WHERE s.organization_id IN (SELECT organization_id FROM subjects WHERE id IN (SELECT "
                           "value FROM json_each(?1))) AND fe.model_version = ?2 AND (COALESCE(s.is_staff, 0) <> 0 OR "
                           "s.id NOT IN (SELECT value FROM json_each(?1)))",
                           {json_ids(ids), model_id}, with_alternates, Alternates::Unflagged);
}

// Unlike the reference loaders this has no is_staff filter, so a staff member's number is found as
// well.
Result<SubjectNumberRows> load_scope_jersey_numbers(Connection& conn, bool global, std::int64_t job_id) {
  if (global) {
    return number_rows(conn,
                       "SELECT id, jersey_number FROM subjects WHERE jersey_number IS NOT NULL AND "
                       "jersey_number <> ''",
                       {});
  }
  return number_rows(conn,
                     "SELECT s.id, s.jersey_number FROM subjects s JOIN job_assignments ja ON ja.subject_id = s.id "
                     "WHERE ja.job_id = ?1 AND s.jersey_number IS NOT NULL AND s.jersey_number <> ''",
                     {job_id});
}

Result<SubjectNumberRows> load_subjects_jersey_numbers(Connection& conn, std::span<const std::int64_t> ids) {
  if (ids.empty()) return SubjectNumberRows{};
  return number_rows(conn,
                     "SELECT s.id, s.jersey_number FROM subjects s WHERE s.id IN (SELECT value FROM json_each(?1)) "
                     "AND s.jersey_number IS NOT NULL AND s.jersey_number <> ''",
                     {json_ids(ids)});
}

// The deletions, the status changes and the detect_status entry share one transaction, so no
// reader finds a run noted whose old detections are still there. A TRY that fails returns before
// the commit.
Result<std::vector<RunPhoto>> reset_job_for_run(Connection& conn, std::int64_t job_id, float auto_threshold,
                                                float review_threshold, bool clear_shadow_log) {
  auto tx = TRY(conn.begin());
  // The thresholds are widened from float, so 0.35f is stored as about 0.34999999404 and not as
  // 0.35.
  TRY(conn.execute("UPDATE jobs SET cascade_high_threshold = ?2, cascade_low_threshold  = ?3 WHERE id = ?1",
                   {job_id, static_cast<double>(auto_threshold), static_cast<double>(review_threshold)}));
  TRY(conn.execute("DELETE FROM face_detections WHERE photo_id IN (SELECT id FROM job_photos WHERE job_id = ?1)",
                   {job_id}));
  // Photos that are "unmatched" or "error" keep their status here, yet the SELECT below lists
  // them, so they are analysed again.
  TRY(
      conn.execute("UPDATE job_photos SET status = 'pending' WHERE job_id = ?1 AND status NOT IN "
                   "('pending','unmatched','error')",
                   {job_id}));
  TRY(note_running_jobs(conn, [&](std::set<std::int64_t>& jobs) { jobs.insert(job_id); }));
  if (clear_shadow_log) TRY(conn.execute("DELETE FROM match_shadow_log WHERE job_id = ?1", {job_id}));
  // Read inside the transaction, after the reset, so that the list agrees with the statuses being
  // committed.
  auto rows = TRY(conn.query(
      "SELECT id, file_path FROM job_photos WHERE job_id = ?1 AND status IN ('pending', 'unmatched', 'matched', "
      "'error') ORDER BY file_path",
      {job_id}));
  TRY(tx.commit());
  std::vector<RunPhoto> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or("")});
  return out;
}

// Erasing a job that is not in the set changes nothing in it, so a repeated call is harmless to
// other runs. With jobs 3 and 7 noted, finishing 3 leaves {"running":[7]}.
Status finish_detect_run(Connection& conn, std::int64_t job_id) {
  return note_running_jobs(conn, [&](std::set<std::int64_t>& jobs) { jobs.erase(job_id); });
}

Result<std::vector<std::int64_t>> fail_unfinished_detect_runs(Connection& conn) {
  auto tx = TRY(conn.begin());
  const std::set<std::int64_t> jobs = TRY(running_jobs(conn));
  // Leaves without a commit, as nothing has been written. A second call ends here too, because
  // "failed" names no jobs.
  if (jobs.empty()) return std::vector<std::int64_t>{};
  for (std::int64_t job : jobs) {
    // Only "matched" photos that lack detections are set back; one whose detections were stored
    // keeps its status and its results.
    TRY(
        conn.execute("UPDATE job_photos SET status = 'pending' WHERE job_id = ?1 AND status = 'matched' AND NOT EXISTS "
                     "(SELECT 1 FROM face_detections d WHERE d.photo_id = job_photos.id)",
                     {job}));
  }
  // Replaces the whole value, so every job it named is dropped at once. A plain UPDATE is enough,
  // since the ids came from a stored value.
  TRY(conn.execute("UPDATE settings SET value = ?1 WHERE key = ?2", {kDetectFailed, kDetectStatus.key}));
  TRY(tx.commit());
  return std::vector<std::int64_t>(jobs.begin(), jobs.end());
}

// Overwrites error_message and stamped_values on each call, so a caller that wants to keep an old
// value must pass it again. The processed_at it sets is what last_run_job sorts by. An unknown
// photo id matches no row and is not an error.
Status set_job_photo_status(Connection& conn, std::int64_t photo_id, std::string_view status,
                            std::optional<std::string_view> error_message,
                            std::optional<std::string_view> stamped_values) {
  TRY(conn.execute(
      "UPDATE job_photos SET status = ?1, error_message = ?2, stamped_values = ?3, processed_at = CURRENT_TIMESTAMP "
      "WHERE id = ?4",
      {status, error_message, stamped_values, photo_id}));
  return {};
}

Status record_run_end(Connection& conn, std::int64_t job_id, std::uint64_t total_photos) {
  TRY(conn.execute("UPDATE jobs SET cascade_aws_calls_made = 0, cascade_aws_calls_skipped_high = ?1 WHERE id = ?2",
                   {static_cast<std::int64_t>(total_photos), job_id}));
  return {};
}

// Tags are keyed by file path, not by photo id, so photo rows that share a path share their
// rejections.
Result<std::unordered_set<std::int64_t>> rejected_subjects_of_file(Connection& conn, std::string_view path) {
  auto rows = TRY(conn.query(
      "SELECT subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND tag_kind = 'rejected_subject' AND subject_id "
      "IS NOT NULL",
      {path}));
  std::unordered_set<std::int64_t> out;
  for (const Row& r : rows) {
    if (auto id = r.int_at(0)) out.insert(*id);
  }
  return out;
}

Result<PhotoTagSets> photo_tag_sets(Connection& conn, std::string_view path) {
  auto rows = TRY(conn.query(
      "SELECT tag_kind, subject_id FROM photo_iptc_tags WHERE file_path = ?1 AND subject_id IS NOT NULL AND tag_kind "
      "IN ('rejected_subject', 'vorlink_subject')",
      {path}));
  PhotoTagSets out;
  for (const Row& r : rows) {
    const auto id = r.int_at(1);
    if (!id) continue;
    (r.text_at(0) == "rejected_subject" ? out.rejected : out.tagged).insert(*id);
  }
  return out;
}

Status delete_photo_detections(Connection& conn, std::int64_t photo_id) {
  TRY(conn.execute("DELETE FROM face_detections WHERE photo_id = ?1", {photo_id}));
  return {};
}

// The values are bound by position and must stay in the order of the column list. The row id
// belongs to the connection's latest insert, so no other insert may run on it before the id is
// read.
Result<std::int64_t> insert_face_detection(Connection& conn, const FaceDetectionInsert& row) {
  TRY(conn.execute(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
      "matched_subject_id, match_confidence, match_source, ocr_number, match_source_cascade, adaface_top_similarity, "
      "focus_score, model_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {row.photo_id, row.x, row.y, row.w, row.h, row.embedding, row.quality, row.matched_subject_id,
       row.match_confidence, row.match_source, row.ocr_number, row.cascade_band, row.top_similarity, row.focus_score,
       row.model_version}));
  return conn.last_insert_rowid();
}

Status insert_match_shadow(Connection& conn, const ShadowLogInsert& row) {
  TRY(conn.execute(
      "INSERT INTO match_shadow_log (job_id, photo_id, detection_id, old_subject_id, old_score, old_source, "
      "old_embedding_id, new_subject_id, new_score, new_source, agree) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11)",
      {row.job_id, row.photo_id, row.detection_id, row.old_subject_id, row.old_score, row.old_source,
       row.old_embedding_id, row.new_subject_id, row.new_score, row.new_source, row.agree}));
  return {};
}

// `confidence` goes into the quality column, while match_confidence stays NULL, so the row does
// not pass for a face match with a score.
Status insert_ocr_only_detection(Connection& conn, std::int64_t photo_id, double x, double y, double w, double h,
                                 double confidence, std::int64_t subject_id, std::string_view number) {
  // A bound empty blob reaches SQLite as NULL; the literal is a zero-length
  // blob.
  TRY(conn.execute(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
      "matched_subject_id, match_confidence, match_source, ocr_number) VALUES (?1, ?2, ?3, ?4, ?5, X'', ?6, ?7, NULL, "
      "'ocr_only', ?8)",
      {photo_id, x, y, w, h, confidence, subject_id, number}));
  return {};
}

// The conflict clause relies on a unique key over photo_id and subject_id. An existing pair makes
// the insert touch 0 rows, which gives false.
Result<bool> tag_photo_subject(Connection& conn, std::int64_t photo_id, std::int64_t subject_id) {
  const auto added = TRY(conn.execute(
      "INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES (?1, ?2, 'auto_approved', NULL) "
      "ON CONFLICT(photo_id, subject_id) DO NOTHING",
      {photo_id, subject_id}));
  return added > 0;
}

// An unknown subject and a subject without a category both give an empty optional; callers cannot
// tell them apart.
Result<std::optional<std::int64_t>> subject_category(Connection& conn, std::int64_t subject_id) {
  auto row = TRY(conn.query_row("SELECT category_id FROM subjects WHERE id = ?1", {subject_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

// CURRENT_TIMESTAMP counts whole seconds, so photos processed within the same second tie, and the
// higher id decides.
Result<std::optional<LastRunJob>> last_run_job(Connection& conn) {
  auto row = TRY(conn.query_row(
      "SELECT job_id, processed_at FROM job_photos WHERE processed_at IS NOT NULL ORDER BY processed_at DESC, id DESC "
      "LIMIT 1",
      {}));
  if (!row || !row->int_at(0)) return std::optional<LastRunJob>{};
  return std::optional<LastRunJob>(LastRunJob{*row->int_at(0), row->text_at(1).value_or("")});
}

Result<std::optional<LastReference>> last_reference(Connection& conn, std::string_view model_id) {
  auto row = TRY(conn.query_row(
      "SELECT s.id, s.organization_id, fe.created_at FROM face_embeddings fe JOIN subjects s ON s.id = fe.subject_id "
      "WHERE fe.model_version = ?1 ORDER BY fe.created_at DESC, fe.id DESC LIMIT 1",
      {model_id}));
  // Only the newest reference is looked at: if its subject has no organization the answer is
  // empty, not the next older reference.
  if (!row || !row->int_at(0) || !row->int_at(1)) return std::optional<LastReference>{};
  return std::optional<LastReference>(LastReference{*row->int_at(0), *row->int_at(1), row->text_at(2).value_or("")});
}

// The colour is widened to a signed 64-bit value, so one with the top bit set stays positive:
// 0xFF0000FF is stored as 4278190335.
Status insert_category_color_sample(Connection& conn, std::int64_t category_id, std::uint32_t rgb,
                                    std::optional<std::int64_t> face_detection_id, std::string_view source) {
  TRY(conn.execute(
      "INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id, source) VALUES (?1, ?2, ?3, ?4)",
      {category_id, static_cast<std::int64_t>(rgb), face_detection_id, source}));
  return {};
}

}  // namespace tvl::db
