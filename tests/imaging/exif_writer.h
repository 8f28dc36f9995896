// Byte writers for EXIF blocks, so tests control exactly how a tag is
// stored (type, byte order, inline or by offset).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// A TIFF container laid out as RAW files are: the header (magic and any
// bytes after it, as CR2 keeps "CR" there), a data area of blobs, then the
// IFDs. An entry holds plain numbers, the offsets of other IFDs (by index;
// counted as its values) or an UNDEFINED payload; `count` overrides the
// stored count, for files that lie about it.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 4;  // 3 SHORT, 4 LONG, 7 UNDEFINED, 13 IFD
  std::vector<std::uint32_t> values;
  std::vector<int> ifds;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> count;
};
struct TiffIfd {
  std::vector<TiffEntry> entries;
  int next = -1;  // index of the next IFD of the chain; -1 ends it
};
class TiffFile {
 public:
  explicit TiffFile(bool big_endian, std::uint16_t magic = 42, std::vector<std::uint8_t> header_tail = {});
  // Appends bytes to the data area and answers their offset in the file.
  std::uint32_t add(const std::vector<std::uint8_t>& bytes);
  // IFD 0 is the first added; answers the index.
  int add_ifd(TiffIfd ifd);
  std::vector<std::uint8_t> bytes() const;

 private:
  bool big_;
  std::uint16_t magic_;
  std::vector<std::uint8_t> header_tail_;
  std::vector<std::uint8_t> data_;
  std::vector<TiffIfd> ifds_;
};

// A JPEG whose SOF marker says lossless (FF C3), as sensor data in CR2 and
// DNG files is stored: it starts FF D8 but is no picture to show.
std::vector<std::uint8_t> lossless_jpeg_stub(std::uint32_t width, std::uint32_t height, std::size_t size);

}  // namespace tvl::imaging::test
