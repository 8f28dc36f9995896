// The whole-frame focus score of each photo file in photo_focus: the store
// that re-derives the row's automatic flag through focus_store's thresholds
// and rule. Every function takes a connection whose lock the caller holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"
#include "db/focus_store.h"

namespace tvl::db::frame_focus {

struct StoredFrameScore {
  float score = 0;
  std::uint32_t scored_w = 0;
  std::uint32_t scored_h = 0;
  bool low_confidence = false;
};

// Upserts the frame columns of the file's row (face columns and the flag
// are kept), then re-derives its automatic flag.
Status store_frame_score(Connection& conn, std::string_view path, const StoredFrameScore& score, std::int64_t mtime_ms,
                         const BlurThresholds& thresholds);

}  // namespace tvl::db::frame_focus
