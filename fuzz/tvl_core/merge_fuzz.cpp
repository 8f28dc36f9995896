// merge over hostile JPEG bytes; an in-place answer must stay inside the
// given bytes and a rewrite must merge again without refusal.
#include <cstddef>
#include <cstdint>

#include "fields.h"
#include "tvl_core/merge.h"

using namespace tvl_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  ByteView bytes(data + 1, size - 1);
  const auto& fields = fuzz::field_set(data[0]);
  auto r = merge::merge(bytes, fields);
  if (!r) return 0;
  if (auto* p = std::get_if<merge::MergeOutcome::InPlace>(&r->value)) {
    if (p->patches.size() != 1) __builtin_trap();
    for (const merge::Patch& patch : p->patches)
      if (patch.offset + patch.bytes.size() > bytes.size()) __builtin_trap();
    Bytes out(bytes.begin(), bytes.end());
    std::copy(p->patches[0].bytes.begin(), p->patches[0].bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(p->patches[0].offset));
    if (!merge::merge(out, fields)) __builtin_trap();
  } else if (auto* w = std::get_if<merge::MergeOutcome::Rewrite>(&r->value)) {
    if (!merge::merge(w->bytes, fields)) __builtin_trap();
  }
  return 0;
}
