/*
 * Steps through JPEG markers by their lengths, recording each segment and handing it to the
 * visitor before moving on, until scan data or the end marker is reached. A bad boundary or a
 * refusal from the visitor discards the whole walk.
 */
#include "segments.h"

#include "text.h"

namespace tvl_core::segments {

Refusable<Walk> walk(ByteView bytes, const Visit& visit) {
  const std::uint64_t n = bytes.size();
  Walk w;
  std::uint64_t i = 2;
  while (true) {
    if (i + 4 > n) return RefusalCode::WalkError;
    if (bytes[i] != 0xFF) return RefusalCode::WalkError;
    // Fill bytes: any number of 0xFF may precede the marker byte.
    std::uint64_t at = i;
    while (at + 1 < n && bytes[at + 1] == 0xFF) ++at;
    if (at + 4 > n) return RefusalCode::WalkError;
    const std::uint8_t m = bytes[at + 1];
    if (m == 0xDA || m == 0xD9) {
      // Points at the first fill byte, if there are any, whereas a recorded segment starts at its
      // last 0xFF.
      w.rest = i;
      return w;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      w.segments.push_back({at, at + 2, m});
      if (auto bad = visit(w.segments.back())) return *bad;
      i = at + 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: at offset 2 with length 16, the
    // segment ends at 20.
    const std::uint64_t len = text::be16(bytes, at + 2);
    if (len < 2) return RefusalCode::WalkError;
    const std::uint64_t e = at + 2 + len;
    if (e > n) return RefusalCode::WalkError;
    w.segments.push_back({at, e, m});
    if (auto bad = visit(w.segments.back())) return *bad;
    i = e;
  }
}

}  // namespace tvl_core::segments
