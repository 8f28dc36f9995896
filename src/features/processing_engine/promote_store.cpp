#include "features/processing_engine/promote_store.h"

#include <fmt/format.h>

#include "features/processing/face_decision_store.h"

namespace tvl::db {

Result<PromoteCandidate> read_promote_candidate(Connection& conn, std::int64_t detection_id) {
  const auto missing = [&] { return make_error(fmt::format("detection {} not found", detection_id)); };
  auto row = conn.query_row("SELECT matched_subject_id, embedding FROM face_detections WHERE id = ?1", {detection_id});
  if (!row.ok() || !row.value()) return missing();
  const Row& r = *row.value();
  const Blob* blob = r[1].as_blob();
  if ((!r.is_null(0) && !r[0].as_int()) || (blob == nullptr && !r.is_null(1))) return missing();
  return PromoteCandidate{r.int_at(0), blob != nullptr ? *blob : Blob{}};
}

std::string alternate_source(std::int64_t detection_id) {
  return fmt::format("{}{}", kAlternateSourcePrefix, detection_id);
}

Result<std::optional<std::int64_t>> find_reference_by_source(Connection& conn, std::int64_t subject_id,
                                                             const std::string& source) {
  auto row = TRY(conn.query_row(
      "SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path = ?2 ORDER BY id LIMIT 1",
      {subject_id, source}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

Result<std::optional<std::int64_t>> evict_oldest_alternate(Connection& conn, std::int64_t subject_id) {
  auto row = TRY(
      conn.query_row("SELECT id FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE 'alternate:%' "
                     "ORDER BY quality_score IS NULL, quality_score ASC, created_at ASC, id ASC LIMIT 1",
                     {subject_id}));
  if (!row || !row->int_at(0)) return std::optional<std::int64_t>{};
  const std::int64_t victim = *row->int_at(0);
  TRY(conn.execute("DELETE FROM face_embeddings WHERE id = ?1", {victim}));
  return std::optional<std::int64_t>{victim};
}

Result<std::int64_t> insert_alternate_reference(Connection& conn, std::int64_t subject_id, const Blob& embedding,
                                                const std::string& source, std::string_view model_id) {
  TRY(conn.execute(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, model_version) "
      "VALUES (?1, ?2, ?3, NULL, ?4)",
      {subject_id, embedding, source, model_id}));
  return conn.last_insert_rowid();
}

}  // namespace tvl::db
