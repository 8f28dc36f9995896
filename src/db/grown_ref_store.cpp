/*
 * Reads faces, jobs, captions and capture times from SQLite, and writes the grown_ref_shadow
 * tables. Functions share no state beyond the connection, and a failed statement ends the call
 * early through TRY. store_capture_times fills the table that run_capture_days and
 * captioned_photos read, so capture times have to be stored before those two can return them.
 * save_shadow_run writes a job's summary, references and log together.
 */
#include "db/grown_ref_store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tvl::db {

// Rows are limited to one model version, so embeddings from different models don't mix, and come
// in detection id order, which keeps the result repeatable. The embedding is passed on as the raw
// column value. Number, subject and confidence stay optional, while a null match_source becomes
// empty text.
Result<std::vector<ShadowCandidateRow>> load_shadow_candidates(Connection& conn, std::int64_t job_id,
                                                               std::string_view model_version) {
  auto rows = TRY(conn.query(
      "SELECT d.id, d.photo_id, p.file_path, d.embedding, d.ocr_number, d.matched_subject_id, d.match_confidence, "
      "d.match_source FROM face_detections d JOIN job_photos p ON p.id = d.photo_id WHERE p.job_id = ?1 AND "
      "d.model_version = ?2 ORDER BY d.id",
      {job_id, model_version}));
  std::vector<ShadowCandidateRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""), r[3], r.text_at(4),
                   r.int_at(5), r.real_at(6), r.text_at(7).value_or("")});
  }
  return out;
}

// The commit comes after the last row, so an error part way returns before anything is committed.
Status store_capture_times(Connection& conn,
                           std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> times) {
  auto tx = TRY(conn.begin());
  for (const auto& [photo, seconds] : times) {
    // COALESCE keeps a known time when a later read finds none: with 1000 stored, a null leaves
    // 1000, while 2000 replaces it. A photo first seen without a time still gets a row, with a
    // null capture_at.
    TRY(conn.execute(
        "INSERT INTO grown_ref_shadow_photos (photo_id, capture_at) VALUES (?1, ?2) ON CONFLICT(photo_id) DO UPDATE "
        "SET capture_at = COALESCE(excluded.capture_at, grown_ref_shadow_photos.capture_at)",
        {photo, seconds}));
  }
  return tx.commit();
}

// Names come back in the order of ids, because json_each's key is the array position: 7,3,7 is
// bound as "[7,3,7]" and gives three rows. Ids with no subject are dropped, so the result can be
// shorter than the input; match on the returned id, not on position.
Result<std::vector<std::pair<std::int64_t, std::string>>> subject_display_names(Connection& conn,
                                                                                std::span<const std::int64_t> ids) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  if (ids.empty()) return out;
  auto rows = TRY(
      conn.query("SELECT s.id, s.display_name FROM json_each(?1) j JOIN subjects s ON s.id = j.value ORDER BY j.key",
                 {fmt::format("[{}]", fmt::join(ids, ","))}));
  for (const Row& r : rows) out.emplace_back(r.int_at(0).value_or(0), r.text_at(1).value_or(""));
  return out;
}

// An empty optional means there is no such job. A job whose source_folder is null still returns a
// JobFolder, with that field empty.
Result<std::optional<JobFolder>> job_folder(Connection& conn, std::int64_t job_id) {
  auto row = TRY(conn.query_row("SELECT organization_id, source_folder FROM jobs WHERE id = ?1", {job_id}));
  if (!row) return std::optional<JobFolder>{};
  return std::optional<JobFolder>(JobFolder{row->int_at(0).value_or(0), row->text_at(1)});
}

// Days are whole multiples of 86400 seconds since the epoch. The divisor is bound as an integer so
// that SQLite divides integers: 172799 gives day 1 and 172800 gives day 2. Photos without a time
// add no day, and the order of the days is unspecified.
Result<std::vector<std::int64_t>> run_capture_days(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(conn.query(
      "SELECT DISTINCT g.capture_at / ?2 FROM job_photos jp JOIN grown_ref_shadow_photos g ON g.photo_id = jp.id "
      "WHERE jp.job_id = ?1 AND g.capture_at IS NOT NULL",
      {job_id, std::int64_t{86400}}));
  std::vector<std::int64_t> out;
  for (const Row& r : rows) {
    if (auto d = r.int_at(0)) out.push_back(*d);
  }
  return out;
}

// Each folder appears once, paired with its newest job before job_id, and newest folders come
// first. With jobs 3 (A), 5 (B) and 8 (A), a call for job 10 gives (A, 8), (B, 5).
Result<std::vector<std::pair<std::string, std::int64_t>>> earlier_folders(Connection& conn,
                                                                          std::int64_t organization_id,
                                                                          std::int64_t job_id) {
  auto rows = TRY(conn.query(
      "SELECT source_folder, MAX(id) FROM jobs WHERE organization_id = ?1 AND id < ?2 AND source_folder IS NOT NULL "
      "AND source_folder != '' GROUP BY source_folder ORDER BY MAX(id) DESC",
      {organization_id, job_id}));
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Row& r : rows) out.emplace_back(r.text_at(0).value_or(""), r.int_at(1).value_or(0));
  return out;
}

// A photo qualifies with exactly one csv_roster tag, from one of the three listed sources, and no
// vorlink_subject tag. Its name is looked up in the roster version first, then in the roster
// itself, skipping common codes; it stays empty if neither has one. The left join keeps photos
// without a capture time. A path used by several earlier jobs yields adjacent rows, newest job
// first.
Result<std::vector<CaptionedRow>> captioned_photos(Connection& conn, std::int64_t organization_id,
                                                   std::string_view folder, std::int64_t job_id) {
  auto rows = TRY(conn.query(
      "SELECT jp.file_path, jp.id, COALESCE((SELECT rvr.full_name FROM roster_version_rows rvr WHERE rvr.version_id = "
      "t.roster_version_id AND rvr.shortcode = t.roster_code AND rvr.is_common_code = 0 LIMIT 1), (SELECT "
      "rr.full_name FROM roster_rows rr WHERE rr.roster_id = t.roster_id AND rr.shortcode = t.roster_code AND "
      "rr.is_common_code = 0 LIMIT 1)), g.capture_at FROM jobs j JOIN job_photos jp ON jp.job_id = j.id JOIN "
      "photo_iptc_tags t ON t.file_path = jp.file_path LEFT JOIN grown_ref_shadow_photos g ON g.photo_id = jp.id "
      "WHERE j.organization_id = ?1 AND j.source_folder = ?2 AND j.id < ?3 AND t.tag_kind = 'csv_roster' AND "
      "t.source IN ('quick_tag', 'user', 'voice_memo') AND (SELECT COUNT(*) FROM photo_iptc_tags t2 WHERE "
      "t2.file_path = jp.file_path AND t2.tag_kind = 'csv_roster') = 1 AND NOT EXISTS (SELECT 1 FROM photo_iptc_tags "
      "t3 WHERE t3.file_path = jp.file_path AND t3.tag_kind = 'vorlink_subject') ORDER BY jp.file_path, jp.job_id "
      "DESC, jp.id DESC",
      {organization_id, folder, job_id}));
  std::vector<CaptionedRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back({r.text_at(0).value_or(""), r.int_at(1).value_or(0), r.text_at(2), r.int_at(3)});
  }
  return out;
}

// Size is the box area, so 40 by 50 (2000) beats 30 by 60 (1800); equal areas go to the lowest id.
// The outer optional is empty only when the photo has no face for this model version.
Result<std::optional<Value>> largest_stored_face(Connection& conn, std::int64_t photo_id,
                                                 std::string_view model_version) {
  auto row = TRY(conn.query_row(
      "SELECT embedding FROM face_detections WHERE photo_id = ?1 AND model_version = ?2 ORDER BY bbox_w * bbox_h "
      "DESC, id LIMIT 1",
      {photo_id, model_version}));
  if (!row) return std::optional<Value>{};
  return std::optional<Value>((*row)[0]);
}

// Saving a job again replaces its earlier run, whatever model version that run had. Deletes and
// inserts share one transaction, so the old rows are not given up unless the new ones are all
// written.
Status save_shadow_run(Connection& conn, std::int64_t job_id, std::string_view model_version,
                       const std::array<std::uint64_t, kShadowCounters>& c, std::span<const ShadowRefRow> refs,
                       std::span<const ShadowLogRow> log) {
  auto tx = TRY(conn.begin());
  TRY(conn.execute("DELETE FROM grown_ref_shadow_log WHERE job_id = ?1", {job_id}));
  TRY(conn.execute("DELETE FROM grown_ref_shadow_refs WHERE job_id = ?1", {job_id}));
  TRY(conn.execute("DELETE FROM grown_ref_shadow_runs WHERE job_id = ?1", {job_id}));
  // Parameters are positional: ?1 and ?2 are set here and the counters fill ?3 to ?14. The array
  // therefore needs twelve entries in the order of the columns below; reordering either side alone
  // would store counts under the wrong names.
  Params summary = {job_id, model_version};
  for (std::uint64_t v : c) summary.emplace_back(static_cast<std::int64_t>(v));
  TRY(conn.execute(
      "INSERT INTO grown_ref_shadow_runs (job_id, model_version, roster_subjects, run_days, sources_looked_at, "
      "captioned_photos, name_not_on_roster, no_capture_time, same_day, no_stored_face, headshots_disagree, "
      "admitted_faces, reference_count, subjects_with_reference) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11, ?12, ?13, ?14)",
      summary));
  for (const ShadowRefRow& r : refs) {
    TRY(conn.execute(
        "INSERT INTO grown_ref_shadow_refs (job_id, subject_id, source_job_id, faces, source_photo_ids) VALUES (?1, "
        "?2, ?3, ?4, ?5)",
        {job_id, r.subject_id, r.source_job_id, static_cast<std::int64_t>(r.source_photo_ids.size()),
         fmt::format("[{}]", fmt::join(r.source_photo_ids, ","))}));
  }
  for (const ShadowLogRow& l : log) {
    std::optional<std::string> grown_source;
    // Without a grown result the column is null, which keeps that case apart from a result whose
    // source is empty text.
    if (l.has_grown) grown_source = l.grown_source;
    TRY(conn.execute(
        "INSERT INTO grown_ref_shadow_log (job_id, photo_id, detection_id, live_subject_id, live_score, live_source, "
        "hs_subject_id, hs_score, hs_source, grown_subject_id, grown_score, grown_source, grown_ref_job_id) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        {job_id, l.photo_id, l.detection_id, l.live_subject, l.live_score, l.live_source, l.hs_subject, l.hs_score,
         l.hs_source, l.grown_subject, l.grown_score, grown_source, l.grown_ref_job_id}));
  }
  return tx.commit();
}

}  // namespace tvl::db
