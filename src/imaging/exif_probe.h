// The EXIF orientation and pixel dimensions of a file, read without decoding
// pixels through the one EXIF reader (imaging/exif_reader.h); HEIF's EXIF
// item is found by libheif. Never fails: anything unreadable counts as "no
// value". Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "imaging/exif_reader.h"

namespace tvl::imaging {

// An EXIF orientation code, carried as read (1 to 8 are meaningful).
using Orientation = std::uint32_t;

// The first Orientation entry of IFD0; nothing without one.
std::optional<Orientation> orientation_of(const ExifFields& fields);
// PixelXDimension and PixelYDimension of the Exif IFD, present only when both are.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_dimensions_of(const ExifFields& fields);

// The Orientation tag of the primary image; 1 when there is none.
Orientation exif_orientation(const std::filesystem::path& path);
std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_pixel_dimensions(const std::filesystem::path& path);

}  // namespace tvl::imaging
