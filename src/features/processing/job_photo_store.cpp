/*
 * Finds, adds and lists the photo rows of a job. Two views of a photo's status exist: the lookup
 * and the upsert return the stored value, while the list and the counts return the one computed by
 * kShownStatus. That computation happens inside the queries and never changes a row.
 */
#include "features/processing/job_photo_store.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tvl::db {

namespace {

// A photo the run stored as "matched" only because faces were found in it is
// shown as "unmatched" while no one is linked to it and no face row names
// anyone: the counts and the listed rows read this same expression.
constexpr std::string_view kShownStatus =
    "CASE WHEN status = 'matched' "
    "AND NOT EXISTS (SELECT 1 FROM photo_subjects s WHERE s.photo_id = job_photos.id) "
    "AND NOT EXISTS (SELECT 1 FROM face_detections d WHERE d.photo_id = job_photos.id "
    "AND d.matched_subject_id IS NOT NULL AND d.match_source NOT IN ('unmatched', 'rejected')) "
    "THEN 'unmatched' ELSE status END";

// Zero-based position of the computed status, which is selected right after kPhotoColumns. That
// list must therefore hold exactly 12 columns, and a change to it has to be made here too.
constexpr std::size_t kShownStatusColumn = 12;

}  // namespace

Result<std::optional<JobPhoto>> find_job_photo(Connection& conn, std::int64_t job_id, const std::string& path) {
  auto row = TRY(conn.query_row(
      fmt::format("SELECT {} FROM job_photos WHERE job_id = ?1 AND file_path = ?2 LIMIT 1", kPhotoColumns),
      {job_id, path}));
  if (!row) return std::optional<JobPhoto>();
  return std::optional<JobPhoto>(photo_from_row(*row));
}

Result<JobPhoto> upsert_job_photo(Connection& conn, std::int64_t job_id, const std::string& path,
                                  const std::string& file_hash) {
  auto existing = TRY(find_job_photo(conn, job_id, path));
  if (!existing) {
    TRY(conn.execute("INSERT INTO job_photos (job_id, file_path, file_hash) VALUES (?1, ?2, ?3)",
                     {job_id, path, file_hash}));
    // The rowid belongs to the connection's latest insert, so no other insert may come between.
    // Reloading the row picks up the defaults the database filled in.
    auto added = TRY(load_job_photo(conn, conn.last_insert_rowid()));
    if (!added) return make_error("photo not found after insert");
    return *added;
  }
  // An unchanged fingerprint returns without a write. A changed one updates only file_hash, so the
  // status and other columns keep their values.
  if (existing->file_hash == file_hash) return *existing;
  TRY(conn.execute("UPDATE job_photos SET file_hash = ?1 WHERE id = ?2", {file_hash, existing->id}));
  auto updated = TRY(load_job_photo(conn, existing->id));
  if (!updated) return make_error("photo vanished after update");
  return *updated;
}

Result<std::vector<JobPhoto>> list_job_photos_by_path(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(conn.query(
      fmt::format("SELECT {}, {} FROM job_photos WHERE job_id = ?1 ORDER BY file_path", kPhotoColumns, kShownStatus),
      {job_id}));
  std::vector<JobPhoto> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    JobPhoto p = photo_from_row(r);
    // Replaces the stored status in the returned object only; the stored one remains as a fallback
    // if the column yields no text.
    p.status = r.text_at(kShownStatusColumn).value_or(p.status);
    out.push_back(std::move(p));
  }
  return out;
}

// Groups by the computed status. With 5 photos stored as "matched", 2 of them without a link or a
// named face, the result has 3 under "matched" and adds 2 to "unmatched". A status that no photo
// has is absent, not listed with 0.
Result<std::vector<std::pair<std::string, std::int64_t>>> job_status_counts(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(conn.query(
      fmt::format("SELECT {} AS shown, COUNT(*) FROM job_photos WHERE job_id = ?1 GROUP BY shown", kShownStatus),
      {job_id}));
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.emplace_back(r.text_at(0).value_or(""), r.int_at(1).value_or(0));
  return out;
}

}  // namespace tvl::db
