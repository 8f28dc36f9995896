// Internal to the EXIF reader: the bounded byte reader its container walkers
// share, and the walkers of the camera RAW containers that are not plain
// TIFF files (Fujifilm, Minolta, Canon CR3 and CIFF, Sigma). Each walker
// checks every offset and caps every count it reads from the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "imaging/exif_reader.h"

namespace tvl::imaging::exif_detail {

enum class Outcome { Ok, NoExif, Failed };

struct Reader {
  ByteSource& src;
  bool read(std::uint64_t off, void* out, std::size_t n) {
    return src.read_at(off, std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), n));
  }
  std::optional<std::uint8_t> u8(std::uint64_t off) {
    std::uint8_t b;
    if (!read(off, &b, 1)) return std::nullopt;
    return b;
  }
  std::optional<std::uint16_t> be16(std::uint64_t off) {
    std::uint8_t b[2];
    if (!read(off, b, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  std::optional<std::uint32_t> be32(std::uint64_t off) {
    std::uint8_t b[4];
    if (!read(off, b, 4)) return std::nullopt;
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
  }
  std::optional<std::uint16_t> le16(std::uint64_t off) {
    std::uint8_t b[2];
    if (!read(off, b, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b[1] << 8 | b[0]);
  }
  std::optional<std::uint32_t> le32(std::uint64_t off) {
    std::uint8_t b[4];
    if (!read(off, b, 4)) return std::nullopt;
    return std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0];
  }
  std::optional<std::uint64_t> be64(std::uint64_t off) {
    auto hi = be32(off), lo = be32(off + 4);
    if (!hi || !lo) return std::nullopt;
    return std::uint64_t(*hi) << 32 | *lo;
  }
};

// The byte order of a TIFF header's first four bytes: "II"/"MM" with the
// magic 42, or a RAW maker's own magic (Panasonic 0x55, Olympus "RO"/"RS").
std::optional<bool> tiff_little_endian(const std::uint8_t* header);

// A TIFF structure that starts at `base`; its first IFD is read as `first`
// (a CR3's second block holds the Exif IFD itself). IFD0 must be readable; a
// value or an Exif IFD that is not leaves the fields incomplete.
Outcome parse_tiff(Reader& r, std::uint64_t base, std::span<const std::uint16_t> wanted, ExifFields& out,
                   ExifIfd first = ExifIfd::Primary);
// A JPEG whose SOI marker is at `soi`.
Outcome from_jpeg(Reader& r, std::uint64_t soi, std::span<const std::uint16_t> wanted, ExifFields& out);

// Top-level boxes read before the one looked for.
inline constexpr int kMaxTopBoxes = 64;

struct Box {
  std::uint64_t start, body, end;
  std::array<char, 4> type;
};
std::optional<Box> read_box(Reader& r, std::uint64_t pos, std::uint64_t limit);
bool is(const Box& b, const char* t);
// The first of at most `max_boxes` boxes from `pos` to `end` whose type is
// `type`, in `found`; Failed when a box before it does not read.
Outcome find_box(Reader& r, std::uint64_t pos, std::uint64_t end, const char* type, int max_boxes,
                 std::optional<Box>& found);

// Walkers of one container each; `size` is the file's length where the
// container keeps its directory at the end.
Outcome from_raf(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out);
Outcome from_mrw(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out);
Outcome from_cr3(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out);
Outcome from_ciff(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out);
Outcome from_x3f(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out);

}  // namespace tvl::imaging::exif_detail
