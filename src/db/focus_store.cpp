/*
 * Keeps the automatic blur flag of photo_focus rows in step with their scores and the current
 * thresholds. One SQL rule decides the flag, and both the per-file and the whole-table update use
 * it, so they agree on every row. Functions that take a list of paths go through a shared chunking
 * helper, which limits the bound parameters per statement and stops at the first error. Storing a
 * face score or clearing a user decision ends by deriving the flag again, so callers need no extra
 * step. No transaction is opened here: if a later chunk fails, undoing the earlier ones is up to
 * the caller.
 */
#include "db/focus_store.h"

#include <algorithm>
#include <string>

#include "db/settings.h"

namespace tvl::db {
namespace {

// SQLite limits the number of parameters in one statement. A full chunk binds at most 502 values
// here: 500 paths and the two thresholds.
constexpr std::size_t kFlagChunk = 500;

// An absent threshold is bound as NULL, which makes its "IS NOT NULL" test in the rule false and
// so switches that branch off.
Value threshold_value(std::optional<float> t) {
  if (!t) return Value();
  return Value(static_cast<double>(*t));
}

// The text of one "?" per path, numbered from `first`.
std::string numbered_placeholders(std::size_t count, std::size_t first) {
  // A count of 3 with first 3 gives "?3,?4,?5". Starting past 1 leaves the lower numbers free for
  // the statement's other values.
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += i == 0 ? "?" : ",?";
    out += std::to_string(i + first);
  }
  return out;
}

// 1200 paths give chunks of 500, 500 and 200. An empty list never calls fn, so no statement with
// an empty IN list is built.
template <typename F>
Status for_chunks(std::span<const std::string> paths, F&& fn) {
  for (std::size_t start = 0; start < paths.size(); start += kFlagChunk) {
    TRY(fn(paths.subspan(start, std::min(kFlagChunk, paths.size() - start))));
  }
  return {};
}

// Parameters 1 and 2 are the frame and face thresholds, so paths must be numbered from 3. The
// first true branch wins: at 75/10, a frame score of 60 is 'flagged' whatever the face score,
// while a frame of 80 with one face at 8 is 'soft'. A score equal to its threshold is not flagged.
// A low-confidence frame skips the first branch but can still become 'soft'.
constexpr std::string_view kRuleExpression =
    "CASE WHEN ?1 IS NOT NULL AND low_confidence = 0 AND frame_score IS NOT NULL AND frame_score < ?1 THEN 'flagged' "
    "WHEN ?2 IS NOT NULL AND COALESCE(face_count, 0) >= 1 AND face_score IS NOT NULL AND face_score < ?2 THEN 'soft' "
    "ELSE NULL END";

}  // namespace

std::string read_blur_sensitivity(Connection& conn) {
  const auto& key = settings::keys::kBlurSensitivity;
  auto value = settings::get(conn, key);
  // A failed read is not reported but answered with the fallback, like a missing value. The
  // fallback is dereferenced unchecked, so this key must keep one.
  return value.ok() && *value ? **value : std::string(*key.fallback);
}

BlurThresholds sensitivity_thresholds(Connection& conn) {
  const std::string tier = read_blur_sensitivity(conn);
  if (tier == "strict") return {300.0f, 30.0f};
  if (tier == "moderate") return {150.0f, 20.0f};
  // With both thresholds absent the rule yields NULL, so applying this tier removes existing
  // automatic flags.
  if (tier == "off") return {};
  return {75.0f, 10.0f};
}

Status apply_blur_flags(Connection& conn, std::span<const std::string> paths, const BlurThresholds& thresholds) {
  return for_chunks(paths, [&](std::span<const std::string> chunk) -> Status {
    // The condition on blur_status leaves the user's 'kept' and 'hidden' out of the update;
    // without it the rule would overwrite them.
    std::string sql = "UPDATE photo_focus SET blur_status = " + std::string(kRuleExpression) +
                      ", updated_at = CURRENT_TIMESTAMP WHERE file_path IN (" + numbered_placeholders(chunk.size(), 3) +
                      ") AND (blur_status IS NULL OR blur_status IN ('flagged','soft'))";
    // The order is fixed by the numbering: frame is ?1, face is ?2, and the paths appended next
    // start at ?3.
    Params params = {threshold_value(thresholds.frame), threshold_value(thresholds.face)};
    for (const auto& p : chunk) params.emplace_back(p);
    TRY(conn.execute(sql, params));
    return {};
  });
}

// A row matched by the condition gets a new updated_at even when its flag comes out the same.
Result<std::int64_t> reflag_all(Connection& conn, const BlurThresholds& thresholds) {
  return conn.execute("UPDATE photo_focus SET blur_status = " + std::string(kRuleExpression) +
                          ", updated_at = CURRENT_TIMESTAMP WHERE blur_status IS NULL OR blur_status IN "
                          "('flagged','soft')",
                      {threshold_value(thresholds.frame), threshold_value(thresholds.face)});
}

// The two stamps differ on empty scores. A frame check without a score finds no row here, so the
// file counts as stale and is tried again. A face scan needs only its time, so a scan that stored
// no face score still counts as done.
Result<bool> scored_mtime(Connection& conn, std::string_view path, std::int64_t mtime_ms, ScoredStamp stamp) {
  // Two fixed statements: the column and its condition are never composed.
  const std::string_view sql =
      stamp == ScoredStamp::Frame
          ? "SELECT scored_mtime_ms FROM photo_focus WHERE file_path = ?1 AND frame_score IS NOT NULL"
          : "SELECT face_mtime_ms FROM photo_focus WHERE file_path = ?1 AND face_mtime_ms IS NOT NULL";
  auto row = TRY(conn.query_row(sql, {path}));
  if (!row) return true;
  // This tests equality, not order, so a file whose time moved backwards is stale too. A NULL time
  // is an empty optional, which differs from any number and also gives true.
  return row->int_at(0) != mtime_ms;
}

// Unlike the automatic update, this has no condition on blur_status, so a user decision replaces
// both automatic flags and earlier decisions. A path listed twice is counted once within a chunk,
// but twice if it falls into two chunks.
Result<std::int64_t> set_manual_status(Connection& conn, std::span<const std::string> paths, std::string_view status) {
  std::int64_t changed = 0;
  TRY(for_chunks(paths, [&](std::span<const std::string> chunk) -> Status {
    Params params = {status};
    for (const auto& p : chunk) params.emplace_back(p);
    changed +=
        TRY(conn.execute("UPDATE photo_focus SET blur_status = ?1, updated_at = CURRENT_TIMESTAMP WHERE "
                         "file_path IN (" +
                             numbered_placeholders(chunk.size(), 2) + ")",
                         params));
    return {};
  }));
  return changed;
}

// The reset to NULL has to come first, because apply_blur_flags skips rows that hold 'kept' or
// 'hidden'.
Status clear_manual_status(Connection& conn, std::span<const std::string> paths, const BlurThresholds& thresholds) {
  TRY(for_chunks(paths, [&](std::span<const std::string> chunk) -> Status {
    Params params(chunk.begin(), chunk.end());
    TRY(conn.execute(
        "UPDATE photo_focus SET blur_status = NULL WHERE file_path IN (" + numbered_placeholders(chunk.size(), 1) + ")",
        params));
    return {};
  }));
  return apply_blur_flags(conn, paths, thresholds);
}

// The query has no ORDER BY, so callers must match results by file_path and not by their position
// in the input.
Result<std::vector<FocusRow>> focus_rows(Connection& conn, std::span<const std::string> paths) {
  std::vector<FocusRow> out;
  TRY(for_chunks(paths, [&](std::span<const std::string> chunk) -> Status {
    Params params(chunk.begin(), chunk.end());
    const auto rows = TRY(
        conn.query("SELECT file_path, frame_score, low_confidence, face_score, face_mtime_ms IS NOT NULL, blur_status, "
                   "frame_score IS NULL AND scored_mtime_ms IS NOT NULL FROM photo_focus WHERE file_path IN (" +
                       numbered_placeholders(chunk.size(), 1) + ")",
                   params));
    for (const Row& r : rows) {
      // The values fill FocusRow in its field order. Columns 4 and 6 are SQL conditions that
      // arrive as 0 or 1: the first tells whether a face scan time exists, the second whether the
      // frame was checked without getting a score.
      out.push_back({r.text_at(0).value_or(""), r.real_at(1), r.int_at(2).value_or(0) != 0, r.real_at(3),
                     r.int_at(4).value_or(0) != 0, r.text_at(5), r.int_at(6).value_or(0) != 0});
    }
    return {};
  }));
  return out;
}

// The time is stored while frame_score is NULL, and focus_rows reports exactly this pair as
// no_preview. Only 'flagged' is cleared, since it came from the frame score removed here; 'soft'
// rests on the face columns, which this statement does not touch.
Status store_no_preview(Connection& conn, std::string_view path, std::int64_t mtime_ms) {
  // A frame flag of an earlier version of the file goes with its score.
  TRY(conn.execute(
      "INSERT INTO photo_focus (file_path, frame_score, scored_w, scored_h, low_confidence, scored_mtime_ms, "
      "scored_at, updated_at) VALUES (?1, NULL, NULL, NULL, 0, ?2, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON "
      "CONFLICT(file_path) DO UPDATE SET frame_score = NULL, scored_w = NULL, scored_h = NULL, low_confidence = 0, "
      "scored_mtime_ms = excluded.scored_mtime_ms, scored_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP, "
      "blur_status = CASE WHEN blur_status = 'flagged' THEN NULL ELSE blur_status END",
      {path, mtime_ms}));
  return {};
}

// On conflict only the face columns and updated_at change, so an existing frame score survives and
// still takes part in the flag derived afterwards. An absent score is stored as NULL, which the
// rule never treats as soft.
Status store_face_score(Connection& conn, std::string_view path, std::optional<float> face_score,
                        std::uint32_t face_count, std::int64_t mtime_ms, const BlurThresholds& thresholds) {
  std::optional<double> score;
  if (face_score) score = static_cast<double>(*face_score);
  TRY(conn.execute(
      "INSERT INTO photo_focus (file_path, face_score, face_count, face_mtime_ms, updated_at) VALUES (?1, ?2, ?3, ?4, "
      "CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE SET face_score = excluded.face_score, face_count = "
      "excluded.face_count, face_mtime_ms = excluded.face_mtime_ms, updated_at = CURRENT_TIMESTAMP",
      {path, score, static_cast<std::int64_t>(face_count), mtime_ms}));
  // The span only points at this string, so the string must live until apply_blur_flags returns.
  const std::string one(path);
  return apply_blur_flags(conn, std::span<const std::string>(&one, 1), thresholds);
}

}  // namespace tvl::db
