/*
 * Keeps a photo's subject links and its status in step, and reads the links back. The replacement
 * does all its writes in one transaction, where any failing step returns before the commit. The
 * two queries only read and go from the links outwards, joining them to subjects or to job photos.
 */
#include "features/processing/photo_subject_store.h"

#include "db/detect_run_store.h"

namespace tvl::db {

Status replace_photo_subjects(Connection& conn, std::int64_t photo_id, std::span<const std::int64_t> subject_ids) {
  // Every TRY below returns early on failure, so commit() is reached only when the delete, all
  // inserts and the status update have succeeded.
  auto tx = TRY(conn.begin(TxMode::Deferred));
  TRY(conn.execute("DELETE FROM photo_subjects WHERE photo_id = ?1", {photo_id}));
  for (const std::int64_t subject : subject_ids) {
    TRY(conn.execute("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, 'manual')",
                     {photo_id, subject}));
  }
  // Inside the transaction, so the links and the status never disagree.
  TRY(set_job_photo_status(conn, photo_id, subject_ids.empty() ? "pending" : "matched", std::nullopt, std::nullopt));
  return tx.commit();
}

// The inner join drops a link whose subject row does not exist.
Result<std::vector<PhotoSubjectEntry>> list_photo_subjects(Connection& conn, std::int64_t photo_id) {
  const auto rows = TRY(
      conn.query("SELECT ps.id, ps.photo_id, ps.subject_id, ps.confidence, ps.source, s.external_id, s.display_name "
                 "FROM photo_subjects ps JOIN subjects s ON s.id = ps.subject_id WHERE ps.photo_id = ?1 "
                 "ORDER BY s.display_name COLLATE NOCASE",
                 {photo_id}));
  std::vector<PhotoSubjectEntry> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // Only confidence stays optional, so an absent score can be told from 0.0; the other columns
    // fall back to 0 or an empty text.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.int_at(2).value_or(0), r.real_at(3),
                   r.text_at(4).value_or(""), r.text_at(5).value_or(""), r.text_at(6).value_or("")});
  }
  return out;
}

Result<std::vector<std::int64_t>> job_photos_with_subjects(Connection& conn, std::int64_t job_id) {
  // The join gives one row per link, so without DISTINCT a photo with three subjects would be
  // listed three times.
  const auto rows =
      TRY(conn.query("SELECT DISTINCT p.id, p.file_path FROM job_photos p JOIN photo_subjects ps ON ps.photo_id = p.id "
                     "WHERE p.job_id = ?1 ORDER BY p.file_path",
                     {job_id}));
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.int_at(0).value_or(0));
  return out;
}

}  // namespace tvl::db
