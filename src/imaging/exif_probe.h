// Reads the EXIF orientation and pixel dimensions of a file without
// decoding pixels: finds the EXIF block in a JPEG, TIFF, PNG, WebP or HEIF
// container and looks at the primary image's tags. Never fails: anything
// unreadable counts as "no value". Safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

namespace tvl::imaging {

// An EXIF orientation code, carried as read (1 to 8 are meaningful).
using Orientation = std::uint32_t;

struct ExifFields {
  std::optional<std::uint32_t> orientation;
  std::optional<std::uint32_t> pixel_x;
  std::optional<std::uint32_t> pixel_y;
};

// Parses a TIFF-structured EXIF block (starting with "II" or "MM").
ExifFields parse_exif_tiff(std::span<const std::uint8_t> tiff);
// Finds and parses the EXIF block of a whole file held in memory (JPEG,
// TIFF, PNG or WebP; HEIF needs the file path).
ExifFields probe_exif_bytes(std::span<const std::uint8_t> file);

// The Orientation tag of the primary image; 1 when there is none.
Orientation exif_orientation(const std::filesystem::path& path);
// PixelXDimension and PixelYDimension, present only when both are.
std::optional<std::pair<std::uint32_t, std::uint32_t>> exif_pixel_dimensions(const std::filesystem::path& path);

}  // namespace tvl::imaging
