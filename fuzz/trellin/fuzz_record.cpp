// Feeds arbitrary bytes through the line checks and the record reader the
// way the tool does: valid UTF-8 only, trimmed, then parsed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "eval_row.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!trellin::is_valid_utf8(bytes)) return 0;
  const std::string_view text = trellin::trim_unicode_space(bytes);
  if (text.empty()) return 0;
  auto row = trellin::parse_eval_row(text);
  if (!row.ok()) {
    // Every fault names its place.
    if (row.error().message().find(" at line 1 column ") == std::string::npos) __builtin_trap();
  }
  return 0;
}
