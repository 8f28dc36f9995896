/*
 * Stores a photo's whole-frame focus score and derives the row's blur flag from it. A caller reads
 * the thresholds, asks whether the stored score is still current for the file's time, and if not
 * stores a new one. The store writes the score first and the flag second, because the second
 * statement reads the columns the first has just written.
 */
#include "db/frame_focus_store.h"

namespace tvl::db::frame_focus {
namespace {

// An absent threshold becomes NULL, which disables its branch of the flag rule.
Value threshold_value(std::optional<float> t) { return t ? Value(static_cast<double>(*t)) : Value(); }

}  // namespace

Thresholds sensitivity_thresholds(Connection& conn) {
  auto row = conn.query_row("SELECT value FROM settings WHERE key = ?1", {"blur_sensitivity"});
  // A failed query, a missing row and a NULL value all end up as "lenient", which falls through to
  // the last return.
  const std::string tier = row.ok() && row->has_value() ? (**row).text_at(0).value_or("lenient") : "lenient";
  if (tier == "strict") return {300.0f, 30.0f};
  if (tier == "moderate") return {150.0f, 20.0f};
  if (tier == "off") return {};
  return {75.0f, 10.0f};
}

// Rows without a frame score are filtered out, so a file that was checked but not scored is asked
// for again.
Result<bool> frame_score_needed(Connection& conn, std::string_view path, std::int64_t mtime_ms) {
  auto row = TRY(conn.query_row(
      "SELECT scored_mtime_ms FROM photo_focus WHERE file_path = ?1 AND frame_score IS NOT NULL", {path}));
  if (!row) return true;
  // Any difference in time counts, earlier or later; a stored NULL time also differs and gives
  // true.
  return row->int_at(0) != mtime_ms;
}

// The upsert leaves out the face columns and blur_status, so a user decision and earlier face
// results outlive a new frame score.
Status store_frame_score(Connection& conn, std::string_view path, const StoredFrameScore& score, std::int64_t mtime_ms,
                         const Thresholds& thresholds) {
  TRY(conn.execute(
      "INSERT INTO photo_focus (file_path, frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms, "
      "scored_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO "
      "UPDATE SET frame_score = excluded.frame_score, scored_w = excluded.scored_w, scored_h = excluded.scored_h, "
      "low_confidence = excluded.low_confidence, scored_mtime_ms = excluded.scored_mtime_ms, scored_at = "
      "CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP",
      {path, static_cast<double>(score.score), static_cast<std::int64_t>(score.scored_w),
       static_cast<std::int64_t>(score.scored_h), static_cast<std::int64_t>(score.low_confidence ? 1 : 0), mtime_ms}));
  // This is the same rule as kRuleExpression in focus_store.cpp; changing only one would make a
  // flag depend on which store ran last. At 150/20, a confident score of 120 gives 'flagged', but
  // a row marked 'kept' is not matched and stays as it is. A newly inserted row has a NULL
  // face_count, which counts as 0, so it cannot become 'soft'.
  TRY(conn.execute(
      "UPDATE photo_focus SET blur_status = CASE WHEN ?1 IS NOT NULL AND low_confidence = 0 AND frame_score IS NOT "
      "NULL "
      "AND frame_score < ?1 THEN 'flagged' WHEN ?2 IS NOT NULL AND COALESCE(face_count, 0) >= 1 AND face_score IS NOT "
      "NULL AND face_score < ?2 THEN 'soft' ELSE NULL END, updated_at = CURRENT_TIMESTAMP WHERE file_path IN (?3) AND "
      "(blur_status IS NULL OR blur_status IN ('flagged','soft'))",
      {threshold_value(thresholds.frame), threshold_value(thresholds.face), path}));
  return {};
}

}  // namespace tvl::db::frame_focus
