/*
 * Runs the SELECT statements behind the match review and turns their rows into plain structs.
 * Where the job is optional, photo_scope() supplies the condition and scope_params() the value for
 * it; both must be given the same job id, so that ?1 is bound exactly when the text contains it.
 * Single numbers are read through count(). A failed query ends the function with its error, except
 * for the job switch, which falls back to off.
 */
#include "features/processing/review_queue_store.h"

#include <algorithm>
#include <string_view>

#include "imaging/file_kind.h"

namespace tvl::db {
namespace {

// The photos of the summary: one job's, or all.
std::string photo_scope(const std::optional<std::int64_t>& job_id, std::string_view alias) {
  // "1=1" keeps the text valid where a condition is required but no job is chosen. The alias must
  // be the one the query gives job_photos.
  return job_id ? std::string(alias) + ".job_id = ?1" : std::string("1=1");
}

Params scope_params(const std::optional<std::int64_t>& job_id) {
  if (job_id) return {*job_id};
  return {};
}

Result<std::int64_t> count(Connection& conn, const std::string& sql, const Params& params) {
  auto row = TRY(conn.query_row(sql, params));
  // No row and a NULL both read as 0, which is how a job id without a row comes out as switched
  // off in job_switch_on().
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<std::int64_t> engine_matched_photos(Connection& conn, const std::optional<std::int64_t>& job_id,
                                           std::string_view engine) {
  Params params = scope_params(job_id);
  params.emplace_back(engine);
  // The engine's number depends on whether a job precedes it: job 7 binds {7, "aws"} and uses ?2,
  // no job binds {"aws"} and uses ?1. DISTINCT in the query counts a photo with three
  // auto-approved faces once.
  const std::string engine_param = job_id ? "?2" : "?1";
  return count(conn,
               "SELECT COUNT(DISTINCT d.photo_id) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
               "WHERE " +
                   photo_scope(job_id, "p") + " AND d.engine = " + engine_param +
                   " AND d.match_source = 'auto_approved' AND d.matched_subject_id IS NOT NULL",
               params);
}

// A failed read of the job's switch counts as off.
bool job_switch_on(Connection& conn, const std::optional<std::int64_t>& job_id) {
  // Without a job, one job with the switch on is enough.
  auto on = job_id ? count(conn, "SELECT COALESCE(aws_enabled, 0) <> 0 FROM jobs WHERE id = ?1", {*job_id})
                   : count(conn, "SELECT EXISTS (SELECT 1 FROM jobs WHERE COALESCE(aws_enabled, 0) = 1)", {});
  return on.ok() && *on != 0;
}

}  // namespace

// The placeholders here carry no numbers, so SQLite binds them in the order they appear and each
// value must be appended together with its "?". Job 7, engine "aws" and two sources give four
// placeholders, filled in that order. The LEFT JOIN keeps detections without a subject, whose name
// and external id are then empty.
Result<std::vector<ReviewQueueItem>> list_review_queue(Connection& conn, const ReviewQueueFilter& filter) {
  // Only placeholders are added to the text; every value is bound.
  std::string sql =
      "SELECT d.id, d.photo_id, p.file_path, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, d.quality, "
      "d.matched_subject_id, s.display_name, s.external_id, d.match_confidence, d.match_source, "
      "(SELECT group_concat(ip.iptc_name, ', ') FROM photo_iptc_persons ip WHERE ip.photo_id = d.photo_id), "
      "d.ocr_miss_visible_jersey, d.excluded_from_calibration, d.ocr_number "
      "FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      "LEFT JOIN subjects s ON s.id = d.matched_subject_id WHERE 1=1";
  Params params;
  if (filter.job_id) {
    sql += " AND p.job_id = ?";
    params.emplace_back(*filter.job_id);
  }
  if (!filter.engine.empty()) {
    sql += " AND d.engine = ?";
    params.emplace_back(filter.engine);
  }
  // An empty list leaves the clause out, because an IN with nothing inside would match no row.
  if (!filter.sources.empty()) {
    sql += " AND d.match_source IN (";
    for (std::size_t i = 0; i < filter.sources.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      params.emplace_back(filter.sources[i]);
    }
    sql += ")";
  }
  // SQLite sorts NULL before every number in ascending order, which puts detections without a
  // confidence at the top.
  sql += " ORDER BY d.match_confidence ASC";
  const auto rows = TRY(conn.query(sql, params));
  std::vector<ReviewQueueItem> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // Columns are read by position, so a change to the SELECT list must be carried through these
    // indexes. Fields that are optional keep a NULL apart from a real 0 or an empty text; the
    // others replace it with a default.
    ReviewQueueItem item;
    item.id = r.int_at(0).value_or(0);
    item.photo_id = r.int_at(1).value_or(0);
    item.photo_path = r.text_at(2).value_or("");
    item.bbox_x = r.real_at(3).value_or(0);
    item.bbox_y = r.real_at(4).value_or(0);
    item.bbox_w = r.real_at(5).value_or(0);
    item.bbox_h = r.real_at(6).value_or(0);
    item.quality = r.real_at(7);
    item.matched_subject_id = r.int_at(8);
    item.matched_subject_name = r.text_at(9);
    item.matched_subject_external_id = r.text_at(10);
    item.match_confidence = r.real_at(11);
    item.match_source = r.text_at(12).value_or("");
    item.iptc_persons = r.text_at(13);
    item.ocr_miss_visible_jersey = r.int_at(14).value_or(0) != 0;
    item.excluded_from_calibration = r.int_at(15).value_or(0) != 0;
    item.ocr_number = r.text_at(16);
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> review_source_counts(Connection& conn,
                                                                               std::optional<std::int64_t> job_id) {
  const auto rows =
      TRY(conn.query("SELECT d.match_source, COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
                     "WHERE " +
                         photo_scope(job_id, "p") + " GROUP BY d.match_source",
                     scope_params(job_id)));
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(rows.size());
  // A group whose source is NULL is reported under an empty name.
  for (const Row& r : rows) out.emplace_back(r.text_at(0).value_or(""), r.int_at(1).value_or(0));
  return out;
}

Result<JobMatchSummary> job_match_summary(Connection& conn, std::optional<std::int64_t> job_id) {
  const Params params = scope_params(job_id);
  const std::string scope = photo_scope(job_id, "p");
  JobMatchSummary s;
  s.total_photos = TRY(count(conn, "SELECT COUNT(*) FROM job_photos p WHERE " + scope, params));
  // The join yields one row per linked subject, so without DISTINCT a photo of two people would
  // count twice.
  s.matched_photos = TRY(count(conn,
                               "SELECT COUNT(DISTINCT p.id) FROM job_photos p JOIN photo_subjects ps "
                               "ON ps.photo_id = p.id WHERE " +
                                   scope,
                               params));
  s.pending_photos =
      TRY(count(conn, "SELECT COUNT(*) FROM job_photos p WHERE p.status = 'pending' AND " + scope, params));
  // A pending photo that already has a subject counts twice, so the
  // difference can fall below zero.
  s.scanned_unmatched_photos = std::max<std::int64_t>(0, s.total_photos - s.matched_photos - s.pending_photos);
  s.auraface_matched_photos = TRY(engine_matched_photos(conn, job_id, "auraface"));
  s.aws_matched_photos = TRY(engine_matched_photos(conn, job_id, "aws"));
  // Earlier AWS matches keep this true after the switch is turned off.
  s.aws_enabled = job_switch_on(conn, job_id) || s.aws_matched_photos > 0;
  const auto paths = [&](const std::string& sql) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const Row& r : TRY(conn.query(sql, params))) out.push_back(r.text_at(0).value_or(""));
    return out;
  };
  // The paths are fetched because pairs are found from file names, not in SQL. One RAW+JPEG pair
  // adds 2 to total_photos but 1 to photo_count.
  s.photo_count = static_cast<std::int64_t>(
      imaging::photo_count(TRY(paths("SELECT p.file_path FROM job_photos p WHERE " + scope))));
  s.matched_photo_count = static_cast<std::int64_t>(imaging::photo_count(TRY(paths(
      "SELECT DISTINCT p.file_path FROM job_photos p JOIN photo_subjects ps ON ps.photo_id = p.id WHERE " + scope))));
  return s;
}

Result<std::vector<FaceDetectionRow>> list_face_detections(Connection& conn, std::int64_t photo_id) {
  const auto rows = TRY(
      conn.query("SELECT id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, quality, matched_subject_id, match_confidence, "
                 "match_source, created_at FROM face_detections WHERE photo_id = ?1 ORDER BY id",
                 {photo_id}));
  std::vector<FaceDetectionRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // Filled by position: the order must follow both the SELECT list and the fields of
    // FaceDetectionRow, and swapping two of the box columns would still compile. A photo without
    // detections gives an empty list.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.real_at(2).value_or(0), r.real_at(3).value_or(0),
                   r.real_at(4).value_or(0), r.real_at(5).value_or(0), r.real_at(6), r.int_at(7), r.real_at(8),
                   r.text_at(9).value_or(""), r.text_at(10).value_or("")});
  }
  return out;
}

}  // namespace tvl::db
