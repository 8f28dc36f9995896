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

// Upserts the face columns of the file's row, then re-derives its flag.
Status store_face_score(Connection& conn, std::string_view path, std::optional<float> face_score,
                        std::uint32_t face_count, std::int64_t mtime_ms, const BlurThresholds& thresholds);

}  // namespace tvl::db
