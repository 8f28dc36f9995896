/*
 * Stores the person names found in photo metadata and supplies what an ingest needs around that
 * step: the photos still to read and the subjects to compare names with. No name is matched here;
 * insert_person_names writes the subject id it is handed, which may be empty. Rows are read by
 * column position, so each SELECT list and the code that unpacks it must change together.
 */
#include "features/processing/iptc_person_store.h"

namespace tvl::db {
namespace {

// Expects the display name in column 0 and the id in column 1, the order both subject queries
// select. NULLs become an empty name or id 0.
std::vector<NamedSubject> named_subjects(const std::vector<Row>& rows) {
  std::vector<NamedSubject> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.text_at(0).value_or(""), r.int_at(1).value_or(0)});
  return out;
}

}  // namespace

// Only a stored name marks a photo as read. One whose metadata held no names is listed again on
// the next call.
Result<std::vector<UnreadPhoto>> photos_without_person_names(Connection& conn, std::int64_t job_id) {
  auto rows =
      TRY(conn.query("SELECT jp.id, jp.file_path FROM job_photos jp WHERE jp.job_id = ?1 "
                     "AND NOT EXISTS (SELECT 1 FROM photo_iptc_persons i WHERE i.photo_id = jp.id) ORDER BY jp.id",
                     {job_id}));
  std::vector<UnreadPhoto> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or("")});
  return out;
}

Result<std::int64_t> job_organization(Connection& conn, std::int64_t job_id) {
  auto row = TRY(conn.query_row("SELECT organization_id FROM jobs WHERE id = ?1", {job_id}));
  if (!row) return Error("Query returned no rows");
  return row->int_at(0).value_or(0);  // NOT NULL in the schema
}

Result<std::vector<NamedSubject>> assigned_subject_names(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(conn.query(
      "SELECT s.display_name, s.id FROM subjects s JOIN job_assignments a ON a.subject_id = s.id WHERE a.job_id = ?1",
      {job_id}));
  return named_subjects(rows);
}

Result<std::vector<NamedSubject>> organization_subject_names(Connection& conn, std::int64_t organization_id) {
  auto rows = TRY(conn.query("SELECT display_name, id FROM subjects WHERE organization_id = ?1", {organization_id}));
  return named_subjects(rows);
}

Status insert_person_names(Connection& conn, const std::vector<PersonNameRow>& rows) {
  // An empty list is valid and commits a transaction without inserts.
  auto tx = TRY(conn.begin(TxMode::Deferred));
  for (const auto& row : rows) {
    // A row that conflicts with a stored one is skipped, not merged, so the stored row keeps its
    // resolved subject.
    TRY(conn.execute(
        "INSERT OR IGNORE INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES (?1, ?2, ?3)",
        {row.photo_id, row.name, row.subject_id}));
  }
  return tx.commit();
}

Result<std::vector<StoredPersonName>> person_names_of_photo(Connection& conn, std::int64_t photo_id) {
  // The LEFT JOIN keeps names that resolved to no subject; their display name and external id come
  // back empty.
  auto rows = TRY(conn.query(
      "SELECT i.id, i.photo_id, i.iptc_name, i.resolved_subject_id, s.display_name, s.external_id, i.created_at "
      "FROM photo_iptc_persons i LEFT JOIN subjects s ON s.id = i.resolved_subject_id WHERE i.photo_id = ?1 "
      "ORDER BY i.iptc_name COLLATE NOCASE",
      {photo_id}));
  std::vector<StoredPersonName> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""), r.int_at(3),
                   r.text_at(4), r.text_at(5), r.text_at(6).value_or("")});
  }
  return out;
}

}  // namespace tvl::db
