// The Photoshop resource and IIM record parsers and the block update over
// hostile APP13 payloads; a parsed block must encode back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "fields.h"
#include "tvl_core/iim.h"
#include "tvl_core/merge.h"

using namespace tvl_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ByteView payload(data + 1, size - 1);
  auto res = iim::parse_resources(payload);
  if (res) {
    Bytes again = iim::encode_resources(*res);
    auto reparsed = iim::parse_resources(again);
    if (!reparsed || *reparsed != *res) __builtin_trap();
    for (const iim::ImageResource& r : *res) {
      auto recs = iim::parse_records(r.data);
      if (recs && iim::encode_records(*recs) != r.data) __builtin_trap();
    }
  }
  (void)iim::parse_records(payload);
  auto u = merge::update_iim_block(payload, fuzz::field_set(data[0]));
  if (u) {
    if (auto* rep = std::get_if<merge::IimBlockUpdate::Replace>(&u->value)) {
      if (!iim::parse_resources(rep->payload)) __builtin_trap();
    }
  }
  return 0;
}
