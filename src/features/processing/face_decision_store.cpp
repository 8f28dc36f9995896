/*
 * Carries out the confirm, reject and reassign decisions on a face_detections row and adjusts
 * photo_subjects and face_embeddings to match. Each decision opens its transaction, takes a
 * snapshot of the row with read_detection, makes its changes and commits as the last step.
 * Confirming and reassigning both go through stamp_decision and relink, while rejecting and
 * reassigning both remove the references made from the face. The two lookups at the end only read
 * and open no transaction.
 */
#include "features/processing/face_decision_store.h"

#include <fmt/format.h>

#include <optional>

namespace tvl::db {
namespace {

// The row as it stood before the decision. Later steps need the old subject and the old match
// source after the row itself has been overwritten.
struct Detection {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> subject_id;
  std::string match_source;
};

// Any failure of the first read is reported as a missing detection.
Result<Detection> read_detection(Connection& conn, std::int64_t detection_id) {
  const auto missing = [&] { return make_error(fmt::format("detection {} not found", detection_id)); };
  auto row = conn.query_row("SELECT photo_id, matched_subject_id, match_source FROM face_detections WHERE id = ?1",
                            {detection_id});
  if (!row.ok() || !row.value()) return missing();
  const Row& r = *row.value();
  auto photo = r.int_at(0);
  auto source = r.text_at(2);
  // A NULL subject is valid and leaves subject_id empty. A subject that is present but not an
  // integer makes the row unreadable, so an empty subject_id can only mean NULL.
  if (!photo || !source || (!r.is_null(1) && !r.int_at(1))) return missing();
  return Detection{*photo, r.int_at(1), *source};
}

// Marks the detection decided for `subject_id` with the job's current high
// threshold (NULL when the photo's job row is gone).
Status stamp_decision(Connection& conn, std::int64_t detection_id, std::int64_t subject_id, std::string_view source) {
  // The threshold is copied into the row, so a later change to the job's setting does not alter
  // what was recorded for this decision.
  TRY(conn.execute(
      "UPDATE face_detections SET matched_subject_id = ?2, match_source = ?3, confirmed_at = CURRENT_TIMESTAMP, "
      "confirmed_threshold = (SELECT j.cascade_high_threshold FROM job_photos p JOIN jobs j ON j.id = p.job_id "
      "WHERE p.id = face_detections.photo_id) WHERE id = ?1",
      {detection_id, subject_id, source}));
  return {};
}

// Replaces whatever link the pair has with a fresh 'auto_approved' one.
Status relink(Connection& conn, std::int64_t photo_id, std::int64_t subject_id) {
  // Deleting first discards the old link's source and confidence, whatever they were. Both
  // statements need the caller's transaction: a failure between them would otherwise lose the
  // link.
  TRY(conn.execute("DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2", {photo_id, subject_id}));
  TRY(conn.execute(
      "INSERT INTO photo_subjects (photo_id, subject_id, source, confidence) VALUES (?1, ?2, 'auto_approved', NULL)",
      {photo_id, subject_id}));
  return {};
}

// Compares the whole path, so detection 42 removes "alternate:detection_id=42" and leaves the
// references of detection 421 alone. The result is the number of deleted rows.
Result<std::int64_t> drop_alternates(Connection& conn, std::int64_t detection_id) {
  return conn.execute("DELETE FROM face_embeddings WHERE source_image_path = ?1",
                      {fmt::format("{}{}", kAlternateSourcePrefix, detection_id)});
}

}  // namespace

Result<ConfirmOutcome> confirm_face(Connection& conn, std::int64_t detection_id) {
  // The immediate mode takes SQLite's write lock before the read, so no other connection can
  // change the detection between the read and the updates.
  auto tx = TRY(conn.begin(TxMode::Immediate));
  const Detection d = TRY(read_detection(conn, detection_id));
  if (!d.subject_id) return make_error("detection has no candidate match");
  TRY(stamp_decision(conn, detection_id, *d.subject_id, "confirmed"));
  TRY(relink(conn, d.photo_id, *d.subject_id));
  TRY(tx.commit());
  // d was read before the stamp, so this is the earlier source and not "confirmed".
  return ConfirmOutcome{d.match_source};
}

Result<std::int64_t> reject_face(Connection& conn, std::int64_t detection_id) {
  auto tx = TRY(conn.begin(TxMode::Immediate));
  const Detection d = TRY(read_detection(conn, detection_id));
  // matched_subject_id stays on the row. Readers must look at match_source too, or they would take
  // a rejected face for a match.
  TRY(conn.execute("UPDATE face_detections SET match_source = 'rejected' WHERE id = ?1", {detection_id}));
  if (d.subject_id) {
    // Another face of the photo still held for the subject keeps the link.
    auto held = TRY(conn.query_row(
        "SELECT COUNT(*) FROM face_detections WHERE photo_id = ?1 AND id <> ?2 AND matched_subject_id = ?3 "
        "AND match_source IN ('auto_approved', 'confirmed', 'reassigned')",
        {d.photo_id, detection_id, *d.subject_id}));
    // With two confirmed faces of one subject in a photo, rejecting the first finds the other
    // still held and keeps the link; rejecting the second counts 0 and removes it. Links with a
    // source outside the two listed in the DELETE stay in either case.
    if (held && held->int_at(0).value_or(0) == 0) {
      TRY(
          conn.execute("DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 "
                       "AND source IN ('auto_approved', 'aws_auto_approved')",
                       {d.photo_id, *d.subject_id}));
    }
  }
  const std::int64_t removed = TRY(drop_alternates(conn, detection_id));
  TRY(tx.commit());
  return removed;
}

Result<std::int64_t> reassign_face(Connection& conn, std::int64_t detection_id, std::int64_t subject_id) {
  auto tx = TRY(conn.begin(TxMode::Immediate));
  const Detection d = TRY(read_detection(conn, detection_id));
  // The old link goes before relink runs. Reassigning a face to the subject it already has
  // therefore still ends with the link in place.
  if (d.subject_id) {
    TRY(conn.execute("DELETE FROM photo_subjects WHERE photo_id = ?1 AND subject_id = ?2 AND source = 'auto_approved'",
                     {d.photo_id, *d.subject_id}));
  }
  TRY(stamp_decision(conn, detection_id, subject_id, "reassigned"));
  TRY(relink(conn, d.photo_id, subject_id));
  // References made from this face were stored under the earlier decision, so they are dropped and
  // not moved to the new subject.
  const std::int64_t removed = TRY(drop_alternates(conn, detection_id));
  TRY(tx.commit());
  return removed;
}

// The outer Result reports database errors, the inner optional the absence of usable data. The
// match source is not examined, so checking that the face is confirmed is left to the caller.
Result<std::optional<SampledFace>> sampled_face(Connection& conn, std::int64_t detection_id) {
  auto row = TRY(conn.query_row(
      "SELECT p.file_path, d.matched_subject_id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h FROM face_detections d "
      "JOIN job_photos p ON p.id = d.photo_id WHERE d.id = ?1",
      {detection_id}));
  if (!row) return std::optional<SampledFace>{};
  auto path = row->text_at(0);
  auto subject = row->int_at(1);
  auto x = row->real_at(2), y = row->real_at(3), w = row->real_at(4), h = row->real_at(5);
  // A NULL in any of the box columns also gives nothing, so a returned face has a complete box.
  if (!path || !subject || !x || !y || !w || !h) return std::optional<SampledFace>{};
  return std::optional<SampledFace>(SampledFace{*path, *subject, *x, *y, *w, *h});
}

Result<std::optional<DetectionPhoto>> detection_photo(Connection& conn, std::int64_t detection_id) {
  auto row = TRY(conn.query_row(
      "SELECT p.id, p.file_path FROM face_detections d JOIN job_photos p ON p.id = d.photo_id WHERE d.id = ?1",
      {detection_id}));
  // Unlike sampled_face, this needs neither a subject nor a box, so it also answers for unmatched
  // faces.
  if (!row || !row->int_at(0) || !row->text_at(1)) return std::optional<DetectionPhoto>{};
  return std::optional<DetectionPhoto>(DetectionPhoto{*row->int_at(0), *row->text_at(1)});
}

}  // namespace tvl::db
