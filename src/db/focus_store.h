// The focus scores per photo file (photo_focus): the flagging sensitivity,
// the automatic flag derived from the scores, and the face focus that the
// detection run writes along with its results. The automatic flag moves
// only between NULL, "flagged" and "soft"; the user's "kept" and "hidden"
// are never rewritten. Every function takes a connection whose lock the
// caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// The two thresholds of the flagging rule; an absent one never flags.
struct BlurThresholds {
  std::optional<float> frame;
  std::optional<float> face;
};

// blur_sensitivity as stored; "lenient" when missing, NULL or unreadable.
std::string read_blur_sensitivity(Connection& conn);
// "strict" 300/30, "moderate" 150/20, "off" none/none, anything else 75/10.
BlurThresholds sensitivity_thresholds(Connection& conn);

// Re-derives the automatic flag of the listed files (500 per statement):
// "flagged" under the frame threshold unless the frame is low-confidence,
// else "soft" when a face was counted under the face threshold, else NULL.
Status apply_blur_flags(Connection& conn, std::span<const std::string> paths, const BlurThresholds& thresholds);

// Re-derives the automatic flag of every row at once; answers the rows
// whose flag the rule owns (NULL, "flagged" or "soft").
Result<std::int64_t> reflag_all(Connection& conn, const BlurThresholds& thresholds);

// Which stored score a stale check looks at: the frame score with its
// scored_mtime_ms, or the face scan with its face_mtime_ms.
enum class ScoredStamp { Frame, Face };

// The stale check: false only when the file's row holds that score for
// exactly `mtime_ms`.
Result<bool> scored_mtime(Connection& conn, std::string_view path, std::int64_t mtime_ms, ScoredStamp stamp);

// The user's review decision on listed files ("kept" or "hidden"), 500 per
// statement; files without a row stay without one. Answers the rows changed.
Result<std::int64_t> set_manual_status(Connection& conn, std::span<const std::string> paths, std::string_view status);
// Clears the decision and gives the files their automatic flag back at once.
Status clear_manual_status(Connection& conn, std::span<const std::string> paths, const BlurThresholds& thresholds);

// One file's focus state as the interface reads it.
struct FocusRow {
  std::string file_path;
  std::optional<double> frame_score;
  bool low_confidence = false;
  std::optional<double> face_score;
  bool face_scanned = false;
  std::optional<std::string> blur_status;
  // Checked, but no preview of the file could be decoded to score.
  bool no_preview = false;
};
// The rows of the listed files (500 per query); files without a row are left out.
Result<std::vector<FocusRow>> focus_rows(Connection& conn, std::span<const std::string> paths);

// Marks the file as checked at `mtime_ms` without a frame score, because no
// preview of it could be decoded: the row keeps no score (so a later check
// tries again) and reads as no_preview until one is stored. The user's
// decision and the face columns are kept.
Status store_no_preview(Connection& conn, std::string_view path, std::int64_t mtime_ms);

// Upserts the face columns of the file's row, then re-derives its flag.
Status store_face_score(Connection& conn, std::string_view path, std::optional<float> face_score,
                        std::uint32_t face_count, std::int64_t mtime_ms, const BlurThresholds& thresholds);

}  // namespace tvl::db
