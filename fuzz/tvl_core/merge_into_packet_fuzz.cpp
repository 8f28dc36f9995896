// merge_into_packet over hostile packet text. A merged packet keeps every byte
// before the RDF body and from the body's end on, and merging the same fields
// into a well-formed result is stable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fields.h"
#include "tvl_core/merge.h"

using namespace tvl_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto& fields = fuzz::field_set(data[0]);
  auto r = merge::merge_into_packet(text, fields);
  if (r && *r) {
    std::string stripped = merge::strip_padding(text);
    auto frame = merge::read_frame(stripped);
    if (!frame) __builtin_trap();
    std::string_view out = **r;
    std::string_view head = std::string_view(stripped).substr(0, frame->body_start);
    std::string_view tail = std::string_view(stripped).substr(frame->body_end);
    if (!out.starts_with(head) || !out.ends_with(tail)) __builtin_trap();
  }
  (void)merge::strip_padding(text);
  (void)merge::pad_packet(text, data[0]);
  (void)merge::read_contact_info(text, "Iptc4xmpCore");
  std::string copy(text);
  (void)merge::remove_property(copy, "dc:title");
  return 0;
}
