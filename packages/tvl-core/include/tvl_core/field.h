// WriteField, the library's only input record, and the check every entry
// point makes on it. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvl_core/refusal.h"

namespace tvl_core {

struct WriteField {
  std::string tag;    // ExifTool-style name such as "XMP-dc:Title"
  std::string value;  // UTF-8
  bool list = false;  // value carries several items separated by ", "
};

using Fields = std::span<const WriteField>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Refuses "field-not-utf8" for a tag or value that is not valid UTF-8, and
// "field-control-char" for a value holding a C0 control character other than
// tab, line feed or carriage return. None when every field is acceptable.
std::optional<RefusalCode> check_fields(Fields fields);

}  // namespace tvl_core
