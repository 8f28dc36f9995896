/*
 * Gives a photo's rating and focus rows a new path, with one SQL write per table. A source path
 * without rows changes nothing and still counts as success.
 */
#include "processing/transfer/carry.h"

namespace tvl::processing::transfer {
namespace {

// Used both as the insert list and as the select list, so that the two can't drift apart in order.
constexpr const char* kFocusColumns =
    "frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms, scored_at, blur_status, face_score, "
    "face_count, face_mtime_ms";

}  // namespace

Status carry_ratings(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path) {
  return pool.write([&](db::Connection& conn) -> Status {
    if (mode == CarryMode::Copy) {
      TRY(
          conn.execute("INSERT OR IGNORE INTO photo_ratings (file_path, rating, color_label, updated_at) "
                       "SELECT ?1, rating, color_label, CURRENT_TIMESTAMP FROM photo_ratings WHERE file_path = ?2",
                       {new_path, old_path}));
    } else {
      TRY(conn.execute("UPDATE photo_ratings SET file_path = ?1, updated_at = CURRENT_TIMESTAMP WHERE file_path = ?2",
                       {new_path, old_path}));
    }
    return {};
  });
}

Status carry_focus(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path) {
  // On a copy, a focus row already stored for the new path wins; on a move, the incoming row
  // replaces it.
  const std::string verb = mode == CarryMode::Copy ? "INSERT OR IGNORE" : "INSERT OR REPLACE";
  const std::string sql = verb + " INTO photo_focus (file_path, " + kFocusColumns + ", updated_at) SELECT ?1, " +
                          kFocusColumns + ", CURRENT_TIMESTAMP FROM photo_focus WHERE file_path = ?2";
  return pool.write([&](db::Connection& conn) -> Status {
    TRY(conn.execute(sql, {new_path, old_path}));
    // The delete comes second because the insert reads the old row; if the insert fails, TRY
    // returns first and the old row stays.
    if (mode == CarryMode::Move) TRY(conn.execute("DELETE FROM photo_focus WHERE file_path = ?1", {old_path}));
    return {};
  });
}

Status carry_photo_rows(db::DbPool& pool, CarryMode mode, const std::string& old_path, const std::string& new_path,
                        WithFocus focus) {
  // Both results are computed before either is looked at, so a failed rating carry doesn't keep
  // the focus scores from being tried.
  auto ratings = carry_ratings(pool, mode, old_path, new_path);
  auto focused = focus == WithFocus::Yes ? carry_focus(pool, mode, old_path, new_path) : Status{};
  return ratings ? focused : ratings;
}

}  // namespace tvl::processing::transfer
