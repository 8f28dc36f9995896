// Byte writers for EXIF blocks, so tests control exactly how a tag is
// stored (type, byte order, inline or by offset).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tvl::imaging::test {

enum class TagType : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4 };

struct ExifFields {
  bool big_endian = false;
  std::optional<std::uint32_t> orientation;
  TagType orientation_type = TagType::Short;
  std::uint32_t orientation_count = 1;
  std::optional<std::uint32_t> pixel_x;
  std::optional<std::uint32_t> pixel_y;
};

// A TIFF-structured block: header, IFD0 and, with pixel sizes, an Exif IFD.
std::vector<std::uint8_t> tiff_block(const ExifFields& desc);
// The JPEG with an APP1 "Exif" segment inserted right after SOI.
std::vector<std::uint8_t> with_exif(const std::vector<std::uint8_t>& jpeg, const ExifFields& desc);

// A little TIFF, as RAW files are built: a 1 × 1 RGB image in IFD0 (with an
// optional Orientation) and `preview` as the JPEG of IFD1, which ExifTool
// reports as ThumbnailImage.
std::vector<std::uint8_t> tiff_with_preview(const std::vector<std::uint8_t>& preview, std::optional<int> orientation);

}  // namespace tvl::imaging::test
