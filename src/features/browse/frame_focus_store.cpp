/*
 * Writes one photo's whole-frame score to its photo_focus row, then has that row's automatic flag
 * derived again under the given thresholds.
 */
#include "features/browse/frame_focus_store.h"

#include <span>
#include <string>

namespace tvl::db::frame_focus {

Status store_frame_score(Connection& conn, std::string_view path, const StoredFrameScore& score, std::int64_t mtime_ms,
                         const BlurThresholds& thresholds) {
  // A failed upsert returns here, so the flag is not derived again from a score that was not
  // stored.
  TRY(conn.execute(
      "INSERT INTO photo_focus (file_path, frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms, "
      "scored_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO "
      "UPDATE SET frame_score = excluded.frame_score, scored_w = excluded.scored_w, scored_h = excluded.scored_h, "
      "low_confidence = excluded.low_confidence, scored_mtime_ms = excluded.scored_mtime_ms, scored_at = "
      "CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP",
      {path, static_cast<double>(score.score), static_cast<std::int64_t>(score.scored_w),
       static_cast<std::int64_t>(score.scored_h), static_cast<std::int64_t>(score.low_confidence ? 1 : 0), mtime_ms}));
  // The flag function takes a span of owned strings, so the view is copied into a local that
  // outlives the call.
  const std::string one(path);
  return apply_blur_flags(conn, std::span<const std::string>(&one, 1), thresholds);
}

}  // namespace tvl::db::frame_focus
