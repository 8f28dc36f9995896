// The EXIF readers and the backfill test over hostile bytes: the input is
// both a JPEG head and an EXIF block.
#include <cstddef>
#include <cstdint>

#include "fields.h"
#include "tvl_core/carry.h"
#include "tvl_core/merge.h"

using namespace tvl_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView bytes(data, size);
  ByteView tail = size > 64 ? bytes.subspan(size - 64) : bytes;
  (void)merge::iim_date_settled(bytes, tail);
  (void)merge::exif_iptc_probe(bytes);
  (void)carry::exif_capture_date(bytes);
  (void)carry::carried_date(bytes, fuzz::field_set(0));
  return 0;
}
