// The carried creation date and the small TIFF/IFD reader behind it. Pure
// functions over bytes; any malformed structure gives no value. Every offset
// is checked in 64-bit arithmetic against the block's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvl_core/field.h"
#include "tvl_core/refusal.h"

namespace tvl_core::carry {

enum class ByteOrder { Little, Big };

// An EXIF (TIFF) block: the bytes after "Exif\0\0", with its byte order.
struct TiffBlock {
  ByteView bytes;
  ByteOrder order;
};

// Reads the TIFF header; none when it is not "II"/"MM" followed by 42.
std::optional<TiffBlock> tiff_block(ByteView bytes);

struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint64_t value_pos;  // position of the 4-byte value field
};

struct IfdView {
  std::vector<IfdEntry> entries;
  std::uint64_t offset;
  std::uint64_t next_pos;  // position of the next-IFD pointer
};

std::optional<std::uint16_t> read_u16(const TiffBlock& block, std::uint64_t pos);
std::optional<std::uint32_t> read_u32(const TiffBlock& block, std::uint64_t pos);

// "ifd-offset" or "ifd-bounds" on failure.
Refusable<IfdView> read_ifd(const TiffBlock& block, std::uint64_t offset);
// "subifd-pointer" when the pointer's 4 bytes do not fit, else read_ifd.
Refusable<IfdView> read_sub_ifd(const TiffBlock& block, std::uint64_t value_pos);

// The capture date "YYYY:MM:DD" of an EXIF block.
std::optional<std::string> exif_capture_date(ByteView exif);

// The XMP-photoshop:DateCreated field to carry, when the fields touch IPTC
// and do not set the date themselves.
std::optional<WriteField> carried_date(ByteView bytes, Fields fields);

std::vector<WriteField> with_carried(Fields fields, const std::optional<WriteField>& carried);

}  // namespace tvl_core::carry
