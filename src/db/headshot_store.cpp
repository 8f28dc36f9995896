/*
 * Holds the SQL for headshot subjects and their reference faces, mostly one statement to a
 * function. create_headshot_subject is the one that joins several: inside one transaction it
 * counts the Person ID, inserts the subject and then passes the new id to insert_face_embedding.
 * The other two writes open no transaction of their own, so a caller can run them inside one it
 * already holds.
 */
#include "db/headshot_store.h"

namespace tvl::db {

Result<std::int64_t> count_subjects_with_external_id(Connection& conn, std::int64_t organization_id,
                                                     std::string_view external_id) {
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND external_id = ?2",
                                {organization_id, external_id}));
  return row ? row->int_at(0).value_or(0) : 0;
}

Result<std::optional<std::string>> subcategory_team_name(Connection& conn, std::int64_t subcategory_id) {
  auto row = TRY(conn.query_row("SELECT team_name FROM subcategories WHERE id = ?1", {subcategory_id}));
  if (!row) return Error("Query returned no rows");
  return row->text_at(0);
}

Status insert_face_embedding(Connection& conn, std::int64_t subject_id, const FirstReference& reference) {
  TRY(conn.execute(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, model_version) VALUES "
      "(?1, ?2, ?3, ?4, ?5)",
      {subject_id, reference.embedding, reference.source_image_path, reference.quality_score,
       reference.model_version}));
  return {};
}

Result<std::optional<std::int64_t>> create_headshot_subject(Connection& conn, const HeadshotSubject& s,
                                                            const FirstReference& reference) {
  auto tx = TRY(conn.begin(TxMode::Immediate));
  if (TRY(count_subjects_with_external_id(conn, s.organization_id, s.external_id)) > 0) {
    // Leaving without a commit loses nothing, since only a count has been read so far.
    return std::optional<std::int64_t>{};
  }
  TRY(conn.execute(
      "INSERT INTO subjects (external_id, display_name, organization_id, category_id, subcategory_id, team_or_group, "
      "jersey_number, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {s.external_id, s.display_name, s.organization_id, s.category_id, s.subcategory_id, s.team_or_group,
       s.jersey_number, s.position}));
  // Has to be read before the next insert: face_embeddings hands out ids of its own, and its
  // insert would replace this value.
  const std::int64_t id = conn.last_insert_rowid();
  TRY(insert_face_embedding(conn, id, reference));
  TRY(tx.commit());
  return std::optional<std::int64_t>(id);
}

Status set_subject_jersey_number(Connection& conn, std::int64_t subject_id, std::string_view number) {
  TRY(conn.execute("UPDATE subjects SET jersey_number = ?1 WHERE id = ?2", {number, subject_id}));
  return {};
}

Result<std::vector<ThumbnailSubject>> subjects_missing_reference(Connection& conn, std::int64_t organization_id,
                                                                 std::string_view model_id) {
  // A thumbnail path of '' counts as none, like NULL. References of another model do not count, so
  // a subject that has only those is returned as well.
  auto rows = TRY(conn.query(
      "SELECT s.id, s.external_id, s.thumbnail_path FROM subjects s WHERE s.organization_id = ?1 AND "
      "s.thumbnail_path IS NOT NULL AND s.thumbnail_path != '' AND NOT EXISTS ( SELECT 1 FROM face_embeddings fe "
      "WHERE fe.subject_id = s.id AND fe.model_version = ?2 ) ORDER BY s.id",
      {organization_id, model_id}));
  std::vector<ThumbnailSubject> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // The columns are taken by position, in the order of ThumbnailSubject's members.
    out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.text_at(2).value_or("")});
  }
  return out;
}

}  // namespace tvl::db
