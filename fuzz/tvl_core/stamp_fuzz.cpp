// stamp over hostile JPEG bytes; the first byte picks the field list.
#include <cstddef>
#include <cstdint>

#include "fields.h"
#include "tvl_core/stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  tvl_core::ByteView bytes(data + 1, size - 1);
  auto r = tvl_core::stamp::stamp(bytes, tvl_core::fuzz::field_set(data[0]));
  // A stamped file still starts with SOI and holds every byte it was given.
  if (r && (r->size() < bytes.size() || (*r)[0] != 0xFF || (*r)[1] != 0xD8)) __builtin_trap();
  return 0;
}
