/*
 * Finds the TIFF-structured EXIF block in a file and copies the wanted entries out of it.
 * read_exif picks a container walker from the leading bytes; the walker steps through segments,
 * chunks or boxes to the block and passes its absolute offset to parse_tiff, which fills
 * ExifFields. Reads go through Reader to a ByteSource, which delivers the full length or reports
 * failure, so running off the end surfaces there. Values keep the file's byte order beside a flag,
 * and ExifField decodes them when asked. Damage past the first directory clears `complete` and
 * keeps what was read.
 */
#include "imaging/exif_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "imaging/exif_container.h"

namespace tvl::imaging {
namespace exif_detail {
namespace {

constexpr std::size_t kWindow = 8192;
constexpr std::uint32_t kMaxIfdEntries = 4096;
constexpr std::uint32_t kMaxValueBytes = 1 << 20;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kPanasonicMagic = 0x55;
// Values after the byte order is applied: "RO" read little-endian is 0x52 | 0x4F << 8 = 0x4F52,
// and "OR" read big-endian gives the same number.
constexpr std::uint16_t kOlympusMagicRO = 0x4F52;  // "IIRO" and "MMOR"
constexpr std::uint16_t kOlympusMagicRS = 0x5352;  // "IIRS"

// An empty list means every tag is wanted.
bool is_wanted(std::span<const std::uint16_t> wanted, std::uint16_t tag) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), tag) != wanted.end();
}

}  // namespace

// `h` must hold four bytes. Big-endian is a present `false`, so callers test whether there is a
// result before they look at its value.
std::optional<bool> tiff_little_endian(const std::uint8_t* h) {
  if (h[0] == 'I' && h[1] == 'I') {
    const std::uint16_t magic = std::uint16_t(h[2] | h[3] << 8);
    if (magic == 0x2A || magic == kPanasonicMagic || magic == kOlympusMagicRO || magic == kOlympusMagicRS) return true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    const std::uint16_t magic = std::uint16_t(h[2] << 8 | h[3]);
    if (magic == 0x2A || magic == kOlympusMagicRO) return false;
  }
  return std::nullopt;
}

// Offsets inside the structure count from `base`, not from the start of the file. Fields are
// appended to `out` without clearing it, which lets a CR3 collect two structures in one result.
// The link to a following IFD is not read, so a thumbnail's directory adds nothing.
Outcome parse_tiff(Reader& r, std::uint64_t base, std::span<const std::uint16_t> wanted, ExifFields& out,
                   ExifIfd first) {
  std::uint8_t h[8];
  if (!r.read(base, h, 8)) return Outcome::Failed;
  const auto order = tiff_little_endian(h);
  if (!order) return Outcome::Failed;
  const bool le = *order;
  const auto u16 = [&](const std::uint8_t* p) {
    return le ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
  };
  const auto u32 = [&](const std::uint8_t* p) {
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  };
  // False means the directory itself could not be read; a single unreadable value only clears
  // `complete`. The Exif IFD is read with a null `exif_ptr`, so a pointer inside it is never
  // followed and directories cannot chain into a loop.
  const auto read_ifd = [&](std::uint32_t offset, ExifIfd which, std::optional<std::uint32_t>* exif_ptr) -> bool {
    std::uint8_t cb[2];
    if (!r.read(base + offset, cb, 2)) return false;
    const std::uint32_t n = u16(cb);
    if (n > kMaxIfdEntries) return false;
    // Each entry is 12 bytes: tag at 0, type at 2, count at 4, and at 8 the value or its offset.
    // The cap on n limits this buffer to 4096 * 12 = 49152 bytes.
    std::vector<std::uint8_t> entries(std::size_t(n) * 12);
    if (n > 0 && !r.read(base + offset + 2, entries.data(), entries.size())) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* e = entries.data() + i * 12;
      ExifField f;
      f.tag = u16(e);
      f.type = u16(e + 2);
      f.count = u32(e + 4);
      f.ifd = which;
      f.little_endian = le;
      // This has to come before the filter below, since callers seldom list the pointer tag as
      // wanted. The first pointer wins.
      if (exif_ptr && f.tag == kExifPointer && !*exif_ptr) *exif_ptr = u32(e + 8);
      if (!is_wanted(wanted, f.tag)) continue;
      const std::uint32_t size = tiff_type_size(f.type);
      if (size == 0) continue;
      // The product needs 64 bits: a count of 0x20000000 with 8-byte elements is 2^32, which would
      // wrap to 0 in 32 bits and pass the cap.
      const std::uint64_t bytes = std::uint64_t(size) * f.count;
      // An oversized value, like an unknown type, is left out without clearing `complete`.
      if (bytes > kMaxValueBytes) continue;
      // A count of 0 (an empty GPS folder's entries) holds no bytes at all.
      if (bytes > 0) {
        f.raw.resize(bytes);
        // Up to four bytes sit in the entry itself: two SHORTs fit, while one RATIONAL takes 8, so
        // its last field is an offset from `base`.
        if (bytes <= 4) {
          std::memcpy(f.raw.data(), e + 8, bytes);
        } else if (!r.read(base + u32(e + 8), f.raw.data(), bytes)) {
          out.complete = false;
          continue;
        }
      }
      out.fields.push_back(std::move(f));
    }
    return true;
  };
  std::optional<std::uint32_t> exif_ptr;
  if (!read_ifd(u32(h + 4), first, first == ExifIfd::Primary ? &exif_ptr : nullptr)) return Outcome::Failed;
  // IFD0's fields are already in `out` and stay there when the Exif IFD cannot be read.
  if (exif_ptr && !read_ifd(*exif_ptr, ExifIfd::Exif, nullptr)) out.complete = false;
  return Outcome::Ok;
}

// Walks the marker segments up to the image data. Failed means a read ran out; NoExif means the
// bytes were readable but held no EXIF segment before the scan or the end marker. Positions are
// absolute, so this also works for a JPEG embedded in another file.
Outcome from_jpeg(Reader& r, std::uint64_t soi, std::span<const std::uint16_t> wanted, ExifFields& out) {
  std::uint8_t start[2];
  if (!r.read(soi, start, 2)) return Outcome::Failed;
  if (start[0] != 0xFF || start[1] != 0xD8) return Outcome::NoExif;
  std::uint64_t pos = soi + 2;
  for (;;) {
    auto b = r.u8(pos);
    if (!b) return Outcome::Failed;
    if (*b != 0xFF) return Outcome::NoExif;
    std::uint8_t marker = 0xFF;
    // Any number of 0xFF fill bytes may precede the marker code.
    while (marker == 0xFF) {
      auto m = r.u8(++pos);
      if (!m) return Outcome::Failed;
      marker = *m;
    }
    ++pos;
    if (marker == 0xD9 || marker == 0xDA) return Outcome::NoExif;
    // TEM and the restart markers carry no length; reading one would take the next marker's bytes
    // for a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    auto len = r.be16(pos);
    if (!len) return Outcome::Failed;
    if (*len < 2) return Outcome::NoExif;
    // The smallest useful segment holds the 2 length bytes, the 6-byte preamble and an 8-byte TIFF
    // header. The length counts its own two bytes.
    if (marker == 0xE1 && *len >= 2 + 6 + 8) {
      std::uint8_t id[6];
      if (!r.read(pos + 2, id, 6)) return Outcome::Failed;
      if (std::memcmp(id, "Exif\0\0", 6) == 0) {
        // The whole segment must be there, or the block is incomplete.
        std::uint8_t last;
        if (!r.read(pos + *len - 1, &last, 1)) return Outcome::Failed;
        // `pos` is still at the length field, so the TIFF header is 2 + 6 bytes further on.
        return parse_tiff(r, pos + 8, wanted, out);
      }
    }
    pos += *len;
  }
}

namespace {

// Starts after the 8-byte signature. The loop needs no file size: each step advances at least 12
// bytes, so without an IEND a read finally fails.
Outcome from_png(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out) {
  std::uint64_t pos = 8;
  for (;;) {
    auto len = r.be32(pos);
    std::uint8_t type[4];
    if (!len || !r.read(pos + 4, type, 4)) return Outcome::Failed;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      // Some writers keep the JPEG preamble in the chunk.
      std::uint8_t id[6];
      std::uint64_t start = pos + 8;
      // A failed read here only means no preamble was seen; parse_tiff then decides whether the
      // block is usable.
      if (r.read(start, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) start += 6;
      return parse_tiff(r, start, wanted, out);
    }
    if (std::memcmp(type, "IEND", 4) == 0) return Outcome::NoExif;
    // Length, type and CRC take 12 bytes around the data; the length counts the data alone.
    pos += 12 + std::uint64_t(*len);
  }
}

Outcome from_webp(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out) {
  auto riff_size = r.le32(4);
  if (!riff_size) return Outcome::Failed;
  // The RIFF size counts from byte 8 and so includes the "WEBP" tag, which is why the first chunk
  // is at 12.
  const std::uint64_t end = 8 + std::uint64_t(*riff_size);
  std::uint64_t pos = 12;
  while (pos + 8 <= end) {
    std::uint8_t fourcc[4];
    auto size = r.le32(pos + 4);
    if (!size || !r.read(pos, fourcc, 4)) return Outcome::Failed;
    if (std::memcmp(fourcc, "EXIF", 4) == 0) {
      std::uint8_t id[6];
      std::uint64_t start = pos + 8;
      if (r.read(start, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) start += 6;
      return parse_tiff(r, start, wanted, out);
    }
    // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
    pos += 8 + std::uint64_t(*size) + (*size & 1);
  }
  return Outcome::NoExif;
}

}  // namespace

// Reads a box header, not its contents. A 32-bit size of 1 means a 64-bit size follows the type
// and moves `body` to pos + 16; a size of 0 means the box runs to `limit`, so at 40 with a limit
// of 100 it is 60 bytes long.
std::optional<Box> read_box(Reader& r, std::uint64_t pos, std::uint64_t limit) {
  auto size32 = r.be32(pos);
  std::array<char, 4> type;
  if (!size32 || !r.read(pos + 4, type.data(), 4)) return std::nullopt;
  std::uint64_t size = *size32, body = pos + 8;
  if (size == 1) {
    auto big = r.be64(pos + 8);
    if (!big) return std::nullopt;
    size = *big;
    body += 8;
  } else if (size == 0) {
    size = limit - pos;
  }
  // The size includes the header, so it is at least 8, or 16 in the 64-bit form.
  if (size < body - pos || pos + size > limit) return std::nullopt;
  return Box{pos, body, pos + size, type};
}

// `t` must have four characters; the stored type has no terminating NUL, so this cannot be a
// string comparison.
bool is(const Box& b, const char* t) { return std::memcmp(b.type.data(), t, 4) == 0; }

// Ok is also the answer when no box matched, so callers must test `found`, which is left untouched
// in that case.
Outcome find_box(Reader& r, std::uint64_t pos, std::uint64_t end, const char* type, int max_boxes,
                 std::optional<Box>& found) {
  for (int i = 0; i < max_boxes && pos < end; ++i) {
    auto b = read_box(r, pos, end);
    if (!b) return Outcome::Failed;
    if (is(*b, type)) {
      found = b;
      return Outcome::Ok;
    }
    pos = b->end;
  }
  return Outcome::Ok;
}

namespace {

// Reads an 'iloc' field whose width the box itself declares. Width 0 means the field is absent and
// counts as 0; widths other than 0, 4 and 8 fail. `pos` moves only on success.
std::optional<std::uint64_t> read_sized(Reader& r, std::uint64_t& pos, unsigned size) {
  std::uint64_t v = 0;
  if (size == 4) {
    auto x = r.be32(pos);
    if (!x) return std::nullopt;
    v = *x;
  } else if (size == 8) {
    auto x = r.be64(pos);
    if (!x) return std::nullopt;
    v = *x;
  } else if (size != 0) {
    return std::nullopt;
  }
  pos += size;
  return v;
}

// Works in two steps: the children of 'meta' give the id of the Exif item and the location box,
// then that box turns the id into a file offset. No Exif item is NoExif; an item without a usable
// location is Failed.
Outcome from_heif(Reader& r, std::uint64_t file_end, std::span<const std::uint16_t> wanted, ExifFields& out) {
  // The top-level 'meta' box, then its item list ('iinf') and locations ('iloc').
  std::optional<Box> meta;
  if (find_box(r, 0, file_end, "meta", kMaxTopBoxes, meta) == Outcome::Failed) return Outcome::Failed;
  if (!meta) return Outcome::NoExif;
  std::optional<std::uint32_t> exif_item;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> extent;
  std::optional<Box> iloc;
  // 'meta' has 4 bytes of version and flags before its children.
  for (std::uint64_t p = meta->body + 4; p < meta->end;) {
    auto b = read_box(r, p, meta->end);
    if (!b) return Outcome::Failed;
    if (is(*b, "iinf")) {
      auto version = r.u8(b->body);
      if (!version) return Outcome::Failed;
      // The entry count is 16 bits in version 0 and 32 bits later. It is skipped, as the loop runs
      // to the end of the box.
      std::uint64_t q = b->body + 4 + (*version == 0 ? 2 : 4);
      while (q < b->end && !exif_item) {
        auto infe = read_box(r, q, b->end);
        if (!infe) return Outcome::Failed;
        auto v = r.u8(infe->body);
        // Entries before version 2 have no item type to compare. The id is 16 bits in version 2
        // and 32 bits after that.
        if (v && *v >= 2) {
          std::uint64_t f = infe->body + 4;
          std::optional<std::uint32_t> id;
          if (*v == 2) {
            if (auto x = r.be16(f)) id = *x;
            f += 2;
          } else {
            id = r.be32(f);
            f += 4;
          }
          char type[4];
          // The two bytes between id and type are the protection index.
          if (id && r.read(f + 2, type, 4) && std::memcmp(type, "Exif", 4) == 0) exif_item = *id;
        }
        q = infe->end;
      }
    } else if (is(*b, "iloc")) {
      // Only remembered here, because 'iloc' may come before the 'iinf' that names the item.
      iloc = b;
    }
    p = b->end;
  }
  if (!exif_item) return Outcome::NoExif;
  if (!iloc) return Outcome::Failed;
  auto version = r.u8(iloc->body);
  auto sizes = r.be16(iloc->body + 4);
  if (!version || !sizes) return Outcome::Failed;
  // Four widths packed as nibbles: 0x4480 means 4-byte offsets, 4-byte lengths and an 8-byte base.
  // The lowest nibble is an index width only in versions 1 and 2.
  const unsigned offset_size = *sizes >> 12, length_size = (*sizes >> 8) & 0xF, base_size = (*sizes >> 4) & 0xF;
  const unsigned index_size = (*version == 1 || *version == 2) ? (*sizes & 0xF) : 0;
  std::uint64_t q = iloc->body + 6;
  std::uint32_t items = 0;
  if (*version < 2) {
    auto n = r.be16(q);
    if (!n) return Outcome::Failed;
    items = *n;
    q += 2;
  } else {
    auto n = r.be32(q);
    if (!n) return Outcome::Failed;
    items = *n;
    q += 4;
  }
  // Entries vary in length, so those of other items must be read field by field to reach the next
  // one.
  for (std::uint32_t i = 0; i < items && q < iloc->end; ++i) {
    std::uint32_t id = 0;
    if (*version < 2) {
      auto x = r.be16(q);
      if (!x) return Outcome::Failed;
      id = *x;
      q += 2;
    } else {
      auto x = r.be32(q);
      if (!x) return Outcome::Failed;
      id = *x;
      q += 4;
    }
    std::uint16_t method = 0;
    if (*version == 1 || *version == 2) {
      auto x = r.be16(q);
      if (!x) return Outcome::Failed;
      method = *x & 0xF;
      q += 2;
    }
    q += 2;  // data reference index
    auto base = read_sized(r, q, base_size);
    auto count = r.be16(q);
    if (!base || !count) return Outcome::Failed;
    q += 2;
    for (std::uint16_t e = 0; e < *count; ++e) {
      if (index_size) q += index_size;
      auto off = read_sized(r, q, offset_size);
      auto len = read_sized(r, q, length_size);
      if (!off || !len) return Outcome::Failed;
      // Method 0 counts offsets from the start of the file. Other methods count from elsewhere, so
      // `extent` stays empty and the result is Failed.
      if (id == *exif_item && e == 0 && method == 0) extent = {*base + *off, *len};
    }
  }
  if (!extent) return Outcome::Failed;
  // The item starts with the offset of the TIFF header after these 4 bytes.
  auto skip = r.be32(extent->first);
  if (!skip) return Outcome::Failed;
  // For an item at 500 with a skip of 6, the TIFF header is at 500 + 4 + 6 = 510.
  return parse_tiff(r, extent->first + 4 + *skip, wanted, out);
}

}  // namespace
}  // namespace exif_detail

using namespace exif_detail;

// Bytes per element, not per value; 0 marks an unknown type, which parse_tiff leaves out. Types 5
// and 10 are pairs of 32-bit numbers, hence 8.
std::uint32_t tiff_type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

bool MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Subtracting after the first test avoids a sum that could wrap: with 10 bytes, a read of 4 at 8
  // fails because only 2 remain.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

// Serves small reads from one cached window, so a walker's many 2- and 4-byte reads seldom need a
// system call. pread leaves the descriptor's own position alone. The window changes on reads, so
// one source must not be used by two threads at once.
bool FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  const bool inside = offset >= window_start_ && offset + out.size() <= window_start_ + window_.size();
  if (!inside) {
    // Large reads go straight to the caller and leave the window as it was. pread may return less
    // than asked, hence the loop; 0 means end of file and fails the read.
    if (out.size() > kWindow) {
      std::size_t done = 0;
      while (done < out.size()) {
        ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
      }
      return true;
    }
    // The new window starts at the requested offset: with 8192 bytes cached from 0, a read of 4 at
    // 8190 reloads from 8190.
    window_.resize(kWindow);
    ssize_t got;
    do {
      got = ::pread(fd_, window_.data(), kWindow, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    // The window's size records how much is valid. Near the end of the file it is short, and after
    // an error it is empty, so stale bytes are not served.
    window_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    window_start_ = offset;
    if (window_.size() < out.size()) return false;
  }
  std::memcpy(out.data(), window_.data() + (offset - window_start_), out.size());
  return true;
}

std::optional<std::uint64_t> FileSource::size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Decodes element `i` of a BYTE, SHORT or LONG field; other types, signed ones included, give
// nothing. With two SHORTs in 4 raw bytes, i = 1 reads bytes 2 and 3 and i = 2 is refused.
std::optional<std::uint32_t> ExifField::unsigned_value(std::size_t i) const {
  const std::uint32_t size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
  if (size == 0 || i >= count || (i + 1) * size > raw.size()) return std::nullopt;
  const std::uint8_t* p = raw.data() + i * size;
  if (size == 1) return p[0];
  if (size == 2) return little_endian ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
  return little_endian
             ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
             : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// An ASCII field may hold several NUL-terminated texts: the bytes of "A", NUL, "B" give two
// strings, the last accepted without its NUL. Two NULs in a row give an empty string.
std::vector<std::string> ExifField::strings() const {
  std::vector<std::string> out;
  if (type != 2) return out;
  std::string current;
  for (std::uint8_t b : raw) {
    if (b == 0) {
      out.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before reuse.
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// IFD0 takes precedence when both directories hold the tag.
const ExifField* ExifFields::find(std::uint16_t tag) const {
  if (const ExifField* f = find(tag, ExifIfd::Primary)) return f;
  return find(tag, ExifIfd::Exif);
}

// The first of duplicate entries wins. The pointer refers into `fields` and is invalid once that
// vector changes or goes away.
const ExifField* ExifFields::find(std::uint16_t tag, ExifIfd ifd) const {
  for (const auto& f : fields)
    if (f.tag == tag && f.ifd == ifd) return &f;
  return nullptr;
}

ExifRead read_exif(ByteSource& source, std::span<const std::uint16_t> wanted) {
  Reader r{source};
  std::uint8_t head[16] = {};
  // Four bytes are enough to recognize some formats, so a file shorter than 16 is not refused
  // outright.
  if (!r.read(0, head, 4)) return ExifFailure::Failed;
  // Both sources in this file leave the buffer alone when so short a read fails, so `head` keeps
  // its first four bytes.
  const bool have16 = r.read(0, head, 16);
  const auto size = source.size();
  ExifFields fields;
  // An unrecognized signature keeps this value and is reported as Failed, not as NoExif.
  Outcome o = Outcome::Failed;
  if (head[0] == 0xFF && head[1] == 0xD8) {
    o = from_jpeg(r, 0, wanted, fields);
  } else if (tiff_little_endian(head)) {
    o = parse_tiff(r, 0, wanted, fields);
  } else if (have16 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    o = from_png(r, wanted, fields);
  } else if (have16 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) {
    o = from_webp(r, wanted, fields);
  } else if (have16 && std::memcmp(head + 4, "ftyp", 4) == 0 && std::memcmp(head + 8, "crx ", 4) == 0) {
    // Tested before the general "ftyp" branch, which would otherwise send a CR3 to from_heif.
    o = from_cr3(r, size.value_or(UINT64_MAX / 2), wanted, fields);
  } else if (have16 && std::memcmp(head + 4, "ftyp", 4) == 0) {
    // The container's end is found by walking; an unknown size reads to the
    // last box that fits.
    o = from_heif(r, UINT64_MAX / 2, wanted, fields);
  } else if (have16 && std::memcmp(head, "FUJIFILMCCD-RAW ", 16) == 0) {
    o = from_raf(r, wanted, fields);
  } else if (std::memcmp(head, "\0MRM", 4) == 0) {
    o = from_mrw(r, wanted, fields);
  } else if (have16 && std::memcmp(head + 6, "HEAPCCDR", 8) == 0 && size) {
    // These files also begin with a byte-order mark; they get this far because the two bytes after
    // it match no TIFF magic. The directory is found from the end, so the size must be known.
    o = from_ciff(r, *size, wanted, fields);
  } else if (std::memcmp(head, "FOVb", 4) == 0 && size) {
    o = from_x3f(r, *size, wanted, fields);
  }
  if (o == Outcome::NoExif) return ExifFailure::NoExif;
  if (o == Outcome::Failed) return ExifFailure::Failed;
  // Success does not promise any field: the list is empty when no wanted tag was present.
  return fields;
}

// The fields own copies of their values and may outlive `bytes`.
ExifRead read_exif_bytes(std::span<const std::uint8_t> bytes, std::span<const std::uint16_t> wanted) {
  MemorySource src(bytes);
  return read_exif(src, wanted);
}

// `tiff` must start at the TIFF header itself, since offsets are counted from its first byte.
ExifRead read_exif_tiff(std::span<const std::uint8_t> tiff, std::span<const std::uint16_t> wanted) {
  MemorySource src(tiff);
  Reader r{src};
  ExifFields fields;
  if (parse_tiff(r, 0, wanted, fields) != Outcome::Ok) return ExifFailure::Failed;
  return fields;
}

}  // namespace tvl::imaging
