// The orientation recorded in a file's XMP sidecar (the TIFF schema's
// Orientation), used before asking ExifTool about a RAW file. The sidecar is
// the one find_xmp_sidecar names. Never fails:
// no sidecar, an unreadable one or a value outside 1..8 give nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tvl::imaging {

// The Orientation value of the TIFF namespace in XMP packet text.
std::optional<std::uint32_t> xmp_orientation(std::string_view xmp);
std::optional<std::uint32_t> sidecar_orientation(const std::filesystem::path& path);

}  // namespace tvl::imaging
