// Pixel sizes of photos as ExifTool reports them (never swapped for the
// orientation), read in batches of 200 files, one ExifTool process at a
// time, and cached per path by size and modification second. A batch
// whose output cannot be used is reported and not cached. Blocking;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::processing::thumbnails {

using PhotoDimensions = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// An unsigned 32-bit number from a JSON integer or decimal text.
std::optional<std::uint32_t> json_u32(const Json& value);
// The size of one ExifTool JSON record ("6000x4000", else the two fields).
PhotoDimensions dimensions_of_record(const Json& record);

Result<std::unordered_map<std::string, PhotoDimensions>> read_dimensions_batch(const std::string& exiftool,
                                                                               const std::vector<std::string>& paths);

}  // namespace tvl::processing::thumbnails
