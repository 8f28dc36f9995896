// The whole-frame focus score of each photo file in photo_focus: whether a
// stored score still matches the file, and the store that re-derives the
// row's automatic flag. The flag moves only between NULL, "flagged" and
// "soft"; the user's "kept" and "hidden" are never rewritten. Every
// function takes a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db::frame_focus {

// The two thresholds of the flagging rule; an absent one never flags.
struct Thresholds {
  std::optional<float> frame;
  std::optional<float> face;
};

// From the setting blur_sensitivity: "strict" 300/30, "moderate" 150/20,
// "off" none/none, anything else (also a missing or unreadable setting)
// 75/10.
Thresholds sensitivity_thresholds(Connection& conn);

// True unless the file has a frame score measured at `mtime_ms`.
Result<bool> frame_score_needed(Connection& conn, std::string_view path, std::int64_t mtime_ms);

struct StoredFrameScore {
  float score = 0;
  std::uint32_t scored_w = 0;
  std::uint32_t scored_h = 0;
  bool low_confidence = false;
};

// Upserts the frame columns of the file's row (face columns and the flag
// are kept), then re-derives its automatic flag.
Status store_frame_score(Connection& conn, std::string_view path, const StoredFrameScore& score, std::int64_t mtime_ms,
                         const Thresholds& thresholds);

}  // namespace tvl::db::frame_focus
