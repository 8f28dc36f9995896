/*
 * Each public function runs one SQL statement on the caller's connection and copies the columns
 * into a struct by position, so a SELECT list and the braces that read it have to change together.
 * TRY hands a failed statement back before a row is read. A NULL column becomes 0, an empty text,
 * an empty blob or an empty optional, depending on the field it fills. Where one row is looked up
 * by id, a missing row is an error in two functions and a plain answer (0 or none) in the other
 * two.
 */
#include "features/processing/subject_refs_store.h"

namespace tvl::db {
namespace {

// The header promises callers this exact text, so both failing lookups share the constant.
constexpr std::string_view kNoRows = "Query returned no rows";

Blob blob_of(const Value& v) {
  if (const Blob* b = v.as_blob()) return *b;
  // A text or other value read as a blob is what its bytes say; NULL is empty.
  if (const std::string* t = v.as_text()) return Blob(t->begin(), t->end());
  return {};
}

std::vector<StoredReference> references_from(const std::vector<Row>& rows) {
  std::vector<StoredReference> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // The order is that of the SELECT in references_of: id, subject_id, embedding,
    // source_image_path. An id that reads as NULL becomes 0.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), blob_of(r[2]), r.text_at(3)});
  }
  return out;
}

}  // namespace

Result<std::vector<SubjectHeadshot>> subjects_with_headshot(Connection& conn,
                                                            std::optional<std::int64_t> organization_id) {
  // The IS NOT NULL test inside the subquery matters: without it an earliest reference with no
  // path would win the LIMIT 1, and COALESCE would fall to the thumbnail although a later
  // reference has a path. ?1 is bound once and used twice; when it is NULL the first test is true
  // for every subject.
  auto rows =
      TRY(conn.query("SELECT s.id, s.display_name, COALESCE((SELECT fe.source_image_path FROM face_embeddings fe "
                     "WHERE fe.subject_id = s.id AND fe.source_image_path IS NOT NULL ORDER BY fe.created_at LIMIT 1), "
                     "s.thumbnail_path) FROM subjects s WHERE ?1 IS NULL OR s.organization_id = ?1 "
                     "ORDER BY s.display_name COLLATE NOCASE",
                     {organization_id}));
  std::vector<SubjectHeadshot> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.text_at(2)});
  return out;
}

Status store_jersey_number(Connection& conn, std::int64_t subject_id, std::string_view number) {
  // SQLite counts an UPDATE that matches no row as a success, so an unknown subject_id is not
  // reported.
  TRY(conn.execute("UPDATE subjects SET jersey_number = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                   {number, subject_id}));
  return {};
}

Result<std::vector<EmbeddingCount>> embedding_counts(Connection& conn) {
  // GROUP BY forms groups from existing rows only. With two references for subject 3 and none for
  // subject 4, the result holds {3, 2} and nothing for 4, so a caller must read absence as zero.
  auto rows = TRY(conn.query("SELECT subject_id, COUNT(*) FROM face_embeddings GROUP BY subject_id"));
  std::vector<EmbeddingCount> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0)});
  return out;
}

Result<std::int64_t> embedding_count(Connection& conn, std::int64_t subject_id) {
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so an unknown subject
  // counts 0 rather than failing.
  auto row = TRY(conn.query_row("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = ?1", {subject_id}));
  return row ? row->int_at(0).value_or(0) : 0;
}

Status delete_embedding(Connection& conn, std::int64_t embedding_id) {
  TRY(conn.execute("DELETE FROM face_embeddings WHERE id = ?1", {embedding_id}));
  return {};
}

Result<std::vector<ArchiveRow>> subject_archive(Connection& conn, std::int64_t subject_id) {
  // The joins are inner ones, so a link whose photo or job row is gone drops out. shoot_date IS
  // NULL sorts as 0 for dated jobs and 1 for undated ones: jobs shot in May, undated and June come
  // out as June, May, undated.
  auto rows =
      TRY(conn.query("SELECT jp.id, jp.job_id, jp.file_path, jp.status, jp.processed_at, j.name, j.external_id "
                     "FROM photo_subjects ps JOIN job_photos jp ON jp.id = ps.photo_id JOIN jobs j ON j.id = jp.job_id "
                     "WHERE ps.subject_id = ?1 ORDER BY j.shoot_date IS NULL, j.shoot_date DESC, jp.file_path ASC",
                     {subject_id}));
  std::vector<ArchiveRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // Only processed_at keeps NULL apart from an empty text.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r.text_at(2).value_or(""),
                   r.text_at(3).value_or(""), r.text_at(4), r.text_at(5).value_or(""), r.text_at(6).value_or("")});
  }
  return out;
}

Result<std::vector<BackfillCandidate>> subjects_without_thumbnail(Connection& conn) {
  // Unlike subjects_with_headshot, the subquery does not skip NULL paths: if the newest reference
  // has none, newest_source is empty even when an older one has a path. fe.id DESC settles
  // references with equal created_at.
  auto rows =
      TRY(conn.query("SELECT s.id, (SELECT fe.source_image_path FROM face_embeddings fe WHERE fe.subject_id = s.id "
                     "ORDER BY fe.created_at DESC, fe.id DESC LIMIT 1) FROM subjects s "
                     "WHERE s.thumbnail_path IS NULL OR s.thumbnail_path = '' ORDER BY s.id"));
  std::vector<BackfillCandidate> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({r.int_at(0).value_or(0), r.text_at(1)});
  return out;
}

Result<std::optional<std::string>> subject_thumbnail(Connection& conn, std::int64_t subject_id) {
  auto row = TRY(conn.query_row("SELECT thumbnail_path FROM subjects WHERE id = ?1", {subject_id}));
  if (!row) return std::optional<std::string>();
  return row->text_at(0);
}

Result<std::vector<ScopedReferenceRow>> all_references(Connection& conn) {
  // LIKE on a NULL path gives NULL, which COALESCE turns into 0, so a reference without a path is
  // not flagged as an alternate.
  auto rows = TRY(conn.query(
      "SELECT id, subject_id, embedding, COALESCE(source_image_path LIKE 'alternate:%', 0) FROM face_embeddings "
      "ORDER BY id"));
  std::vector<ScopedReferenceRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    // The embedding is passed on as the stored value, without blob_of; decoding is left to the
    // consumer.
    out.push_back({r.int_at(0).value_or(0), r.int_at(1).value_or(0), r[2], r.int_at(3).value_or(0) != 0});
  }
  return out;
}

Result<std::vector<StoredReference>> references_of(Connection& conn, std::int64_t subject_id) {
  auto rows = TRY(conn.query(
      "SELECT id, subject_id, embedding, source_image_path FROM face_embeddings WHERE subject_id = ?1 ORDER BY id",
      {subject_id}));
  return references_from(rows);
}

Result<DetectionEmbedding> detection_embedding(Connection& conn, std::int64_t detection_id) {
  auto row = TRY(conn.query_row(
      "SELECT embedding, matched_subject_id, match_confidence FROM face_detections WHERE id = ?1", {detection_id}));
  if (!row) return Error(std::string(kNoRows));
  // A NULL embedding arrives as an empty blob, which is what processing_inspect_detection tests
  // for. The match columns stay optional, so "no match" differs from subject 0 or confidence 0.
  return DetectionEmbedding{blob_of((*row)[0]), row->int_at(1), row->real_at(2)};
}

Result<SubjectLabel> subject_label(Connection& conn, std::int64_t subject_id) {
  auto row = TRY(conn.query_row("SELECT display_name, external_id, COALESCE(is_staff, 0) FROM subjects WHERE id = ?1",
                                {subject_id}));
  if (!row) return Error(std::string(kNoRows));
  return SubjectLabel{row->text_at(0).value_or(""), row->text_at(1).value_or(""), row->int_at(2).value_or(0) != 0};
}

}  // namespace tvl::db
