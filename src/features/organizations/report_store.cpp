/*
 * Computes two read-only reports for an organization, leaving the counting to SQLite. The C++ side
 * then copies columns into result rows by position, so a select list and the code that reads it
 * must change together. People without photos and jobs without faces still get a row, with counts
 * of zero.
 */
#include "features/organizations/report_store.h"

namespace tvl::db {

// An absent bound switches off its side of the range. Once either bound is given, jobs without a
// shoot date drop out, because a comparison with NULL is never true. Someone with 3 photos in a
// May job and 2 in a June job, asked for from June on, shows 2 photos and 1 job. With nothing in
// range the person stays, with 0 and no last date, thanks to the LEFT JOIN.
Result<std::vector<PhotosPerSubjectRow>> photos_per_subject(Connection& conn, std::int64_t organization_id,
                                                            const std::optional<std::string>& start_date,
                                                            const std::optional<std::string>& end_date) {
  // The range and the organization sit inside the joined group, so a photo
  // outside them counts nowhere, not only in last_seen.
  auto rows = TRY(conn.query(
      "SELECT s.id, s.external_id, s.display_name, s.team_or_group, s.jersey_number, s.is_staff, "
      "COUNT(DISTINCT p.id) AS photo_count, COUNT(DISTINCT j.id), MAX(j.shoot_date) "
      "FROM subjects s LEFT JOIN (photo_subjects ps JOIN job_photos p ON p.id = ps.photo_id "
      "JOIN jobs j ON j.id = p.job_id AND j.organization_id = ?1 "
      "AND (?2 IS NULL OR j.shoot_date >= ?2) AND (?3 IS NULL OR j.shoot_date <= ?3)) ON ps.subject_id = s.id "
      "WHERE s.organization_id = ?1 GROUP BY s.id ORDER BY photo_count DESC, s.display_name COLLATE NOCASE",
      {organization_id, start_date, end_date}));
  std::vector<PhotosPerSubjectRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // The values fill the row struct in declaration order, so reordering its fields would silently
    // shift columns of the same type.
    out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.text_at(2).value_or(""), r.text_at(3),
                   r.text_at(4), r.int_at(5).value_or(0) != 0, r.int_at(6).value_or(0), r.int_at(7).value_or(0),
                   r.text_at(8)});
  }
  return out;
}

Result<std::vector<CascadeStatsRow>> cascade_stats(Connection& conn, std::int64_t organization_id) {
  // Every count is its own subquery, so joins for one figure cannot multiply another. The total
  // takes only faces with an embedding, whereas the three outcome counts do not ask for one, so do
  // not rely on them adding up to it.
  auto rows = TRY(conn.query(
      "SELECT j.id, j.external_id, j.name, j.shoot_date, j.status, "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " WHERE p.job_id = j.id AND length(d.embedding) > 0), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " WHERE p.job_id = j.id AND d.match_source_cascade = 'adaface_direct'), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " WHERE p.job_id = j.id AND d.match_source_cascade = 'borderline'), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " WHERE p.job_id = j.id AND d.match_source_cascade = 'below_floor'), "
      "COALESCE(j.cascade_aws_calls_made, 0), COALESCE(j.cascade_aws_calls_skipped_high, 0), "
      "COALESCE(j.cascade_aws_calls_skipped_low, 0), COALESCE(j.cascade_high_threshold, 0.40), "
      "COALESCE(j.cascade_low_threshold, 0.30), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " WHERE p.job_id = j.id AND length(d.embedding) > 0 AND d.ocr_number IS NOT NULL AND d.ocr_number <> ''), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " JOIN subjects m ON m.id = d.matched_subject_id WHERE p.job_id = j.id AND length(d.embedding) > 0 "
      " AND d.ocr_number IS NOT NULL AND d.ocr_number <> '' AND m.jersey_number IS NOT NULL "
      " AND m.jersey_number = d.ocr_number), "
      "(SELECT COUNT(*) FROM face_detections d JOIN job_photos p ON p.id = d.photo_id "
      " JOIN subjects m ON m.id = d.matched_subject_id WHERE p.job_id = j.id AND length(d.embedding) > 0 "
      " AND d.ocr_number IS NOT NULL AND d.ocr_number <> '' AND m.jersey_number IS NOT NULL "
      " AND m.jersey_number <> d.ocr_number), "
      "(SELECT COUNT(*) FROM face_embeddings e WHERE e.source_image_path LIKE 'alternate:%' AND e.subject_id IN "
      " (SELECT DISTINCT ps.subject_id FROM photo_subjects ps JOIN job_photos p ON p.id = ps.photo_id "
      "  WHERE p.job_id = j.id)) "
      "FROM jobs j WHERE j.organization_id = ?1 ORDER BY j.id DESC",
      {organization_id}));
  std::vector<CascadeStatsRow> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    CascadeStatsRow c;
    c.job_id = r.int_at(0).value_or(0);
    c.external_id = r.text_at(1).value_or("");
    c.name = r.text_at(2).value_or("");
    c.shoot_date = r.text_at(3);
    c.status = r.text_at(4).value_or("");
    c.faces_total = r.int_at(5).value_or(0);
    c.faces_adaface_direct = r.int_at(6).value_or(0);
    c.faces_borderline = r.int_at(7).value_or(0);
    c.faces_below_floor = r.int_at(8).value_or(0);
    c.aws_calls_made = r.int_at(9).value_or(0);
    c.aws_calls_skipped_high = r.int_at(10).value_or(0);
    c.aws_calls_skipped_low = r.int_at(11).value_or(0);
    // Repeats the defaults that COALESCE applies in the query; keep the two places equal.
    c.cascade_high_threshold = r.real_at(12).value_or(0.40);
    c.cascade_low_threshold = r.real_at(13).value_or(0.30);
    // Agreed and disagreed need a matched person with a jersey number, so together they may fall
    // short of the numbers read. With 10 read, 6 agreed and 1 disagreed, the other 3 faces have no
    // match or a match without a number.
    c.ocr_numbers_read = r.int_at(14).value_or(0);
    c.ocr_agreed_with_match = r.int_at(15).value_or(0);
    c.ocr_disagreed_with_match = r.int_at(16).value_or(0);
    // Counted through the people linked to the job's photos, so one alternate picture counts again
    // in every job its person appears in.
    c.alternates_in_use = r.int_at(17).value_or(0);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tvl::db
