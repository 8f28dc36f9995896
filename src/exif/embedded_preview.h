// Previews embedded in RAW and layout files (extracted with ExifTool), the
// orientation of a RAW file, and opening any photo for rendering. The
// ExifTool path is optional: callers pass nothing when it cannot be
// resolved. Re-entrant; every ExifTool run is a child process of the
// calling worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "imaging/orientation.h"

namespace tvl::exif {

inline constexpr std::size_t kMinPreviewBytes = 1025;

struct RenderSource {
  imaging::OrientedImage image;
  bool upright = false;  // true when the orientation must not be applied again
};

Result<imaging::OrientedImage> decode_embedded_preview(const std::filesystem::path& path,
                                                       const std::optional<std::string>& exiftool);
// Sidecar value, else ExifTool's, else 1.
imaging::Orientation raw_orientation(const std::string& exiftool, const std::filesystem::path& path);
// `long_edge` is the size the caller will render at (0 for native).
Result<RenderSource> open_for_render(const std::filesystem::path& path, const std::optional<std::string>& exiftool,
                                     std::uint32_t long_edge);

}  // namespace tvl::exif
