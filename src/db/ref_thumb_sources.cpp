/*
 * Turns a subject's face_embeddings rows into records a thumbnail can be made from. One query
 * lists the embeddings, then detection_id_of decides for each row whether a second query follows
 * for the photo path and face box. The remaining functions stand alone and tie the work to
 * subjects: one lists them, the other writes the finished path back.
 */
#include "db/ref_thumb_sources.h"

#include <charconv>

namespace tvl::db {

std::optional<std::int64_t> detection_id_of(const std::optional<std::string>& source_image_path) {
  constexpr std::string_view kPrefix = "alternate:detection_id=";
  if (!source_image_path || !source_image_path->starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(*source_image_path).substr(kPrefix.size());
  // std::from_chars takes a minus sign but no plus, so one plus is dropped first: "+42" gives 42,
  // "++42" gives nothing.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  // Parsing stops at the first foreign character, so the end test is what refuses "42x"; an id too
  // large for 64 bits is refused through ec.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return id;
}

Result<std::vector<RefThumbSource>> reference_sources(Connection& conn, std::int64_t subject_id) {
  auto rows = TRY(conn.query(
      "SELECT id, subject_id, source_image_path, quality_score, created_at FROM face_embeddings WHERE subject_id = ?1 "
      "ORDER BY created_at DESC",
      {subject_id}));
  std::vector<RefThumbSource> out;
  for (const auto& r : rows) {
    RefThumbSource s;
    s.id = r.int_at(0).value_or(0);
    s.subject_id = r.int_at(1).value_or(0);
    s.source_image_path = r.text_at(2);
    s.quality_score = r.real_at(3);
    s.created_at = r.text_at(4).value_or("");
    s.detection_id = detection_id_of(s.source_image_path);
    if (s.detection_id) {
      auto found = conn.query_row(
          "SELECT jp.file_path, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h FROM face_detections fd JOIN job_photos jp "
          "ON jp.id = fd.photo_id WHERE fd.id = ?1",
          {*s.detection_id});
      // The first test is for a failed query, the second for a missing row. Either way the record
      // is still listed with its detection_id set, whereas a failure of the outer query ends the
      // whole call.
      if (found && *found) {
        const Row& d = **found;
        s.photo_path = d.text_at(0);
        s.bbox_x = d.real_at(1), s.bbox_y = d.real_at(2), s.bbox_w = d.real_at(3), s.bbox_h = d.real_at(4);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<std::int64_t>> subjects_with_embeddings(Connection& conn) {
  auto rows = TRY(conn.query("SELECT DISTINCT subject_id FROM face_embeddings"));
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) {
    if (auto id = r.int_at(0)) ids.push_back(*id);
  }
  return ids;
}

Status set_subject_thumbnail_path(Connection& conn, std::int64_t subject_id, const std::string& path) {
  TRY(conn.execute("UPDATE subjects SET thumbnail_path = ?1 WHERE id = ?2", {path, subject_id}));
  return {};
}

}  // namespace tvl::db
