// The marker walk shared by stamp and merge: every segment between the
// start-of-image marker and the scan data, metadata and tables alike, so a
// packet that a camera or an editor placed after the frame header is found.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tvl_core/field.h"
#include "tvl_core/refusal.h"

namespace tvl_core::segments {

struct Walked {
  std::uint64_t start;  // the 0xFF of the marker (after any fill bytes)
  std::uint64_t end;    // one past the segment's last byte
  std::uint8_t marker;
};

struct Walk {
  std::vector<Walked> segments;
  std::uint64_t rest = 2;  // the start-of-scan (or end-of-image) marker
};

// Walks from offset 2 to the start of scan. Fill bytes before a marker are
// skipped; markers without a length (RSTn, TEM) are kept as two-byte
// segments. "walk-error" when a boundary is not 0xFF, a length is below 2, or
// the walk runs out of bytes before the scan (so a caller holding only the
// head of a file retries with all of it). `visit` sees each segment as it is
// walked; a refusal it answers ends the walk, so the first offending segment
// in file order decides.
using Visit = std::function<std::optional<RefusalCode>(const Walked&)>;
Refusable<Walk> walk(ByteView bytes, const Visit& visit);

}  // namespace tvl_core::segments
