/*
 * Builds small TIFF structures byte by byte and, where asked, puts them into a JPEG. A shared byte
 * writer holds the byte order and the growing output, so an offset is just the output's size at
 * that moment. The one-shot functions either patch an offset in once its target is reached or work
 * out the layout beforehand. The TIFF container class collects blobs and directories first and
 * lays them out when its bytes are requested, which lets directories refer to others that are
 * added later.
 */
#include "exif_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tvl::imaging::test {

namespace {

// Appends numbers to `out` in one byte order. Both widths take 32-bit arguments; the 16-bit one
// keeps just the low half, so 70000 is stored as 4464.
struct Writer {
  bool big;
  std::vector<std::uint8_t> out;
  void u16(std::uint32_t v) {
    if (big) {
      out.push_back(static_cast<std::uint8_t>(v >> 8)), out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(v)), out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  // Two 16-bit halves, high half first in big-endian; each half then orders its own bytes, so 8
  // becomes 00 00 00 08 or 08 00 00 00.
  void u32(std::uint32_t v) {
    if (big) {
      u16(v >> 16), u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF), u16(v >> 16);
    }
  }
  // Overwrites four bytes that must already be in `out`; nothing grows. The scratch writer yields
  // them in the same byte order.
  void put_u32_at(std::size_t at, std::uint32_t v) {
    Writer w{big, {}};
    w.u32(v);
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = w.out[static_cast<std::size_t>(i)];
  }
  // An inline value of the given type (first element = v, rest zero).
  void value(TagType type, std::uint32_t count, std::uint32_t v) {
    // Padding is measured from here, so the field is four bytes whatever the type. A big-endian
    // SHORT of 6 gives 00 06 00 00: the value sits at the front, not right-aligned as a LONG would
    // be. `count` changes nothing here; the caller stores it in the entry.
    const std::size_t start = out.size();
    switch (type) {
      case TagType::Byte:
      case TagType::Ascii:
        out.push_back(static_cast<std::uint8_t>(v));
        break;
      case TagType::Short:
        u16(v);
        break;
      case TagType::Long:
        u32(v);
        break;
    }
    (void)count;
    while (out.size() < start + 4) out.push_back(0);
  }
};

}  // namespace

// The block is at most 68 bytes: 38 up to the end of IFD0 with two entries, then 30 for an Exif
// IFD with two. With no field set it is 14 bytes, an IFD0 of zero entries.
std::vector<std::uint8_t> tiff_block(const ExifFields& desc) {
  Writer w{desc.big_endian, {}};
  w.out = desc.big_endian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  w.u16(42);
  // IFD0 follows the 8-byte header directly.
  w.u32(8);
  const bool exif_ifd = desc.pixel_x || desc.pixel_y;
  const std::uint16_t entries = static_cast<std::uint16_t>((desc.orientation ? 1 : 0) + (exif_ifd ? 1 : 0));
  w.u16(entries);
  std::size_t exif_pointer_at = 0;
  if (desc.orientation) {
    w.u16(274);
    w.u16(static_cast<std::uint16_t>(desc.orientation_type));
    w.u32(desc.orientation_count);
    w.value(desc.orientation_type, desc.orientation_count, *desc.orientation);
  }
  if (exif_ifd) {
    w.u16(34665);
    w.u16(4);
    w.u32(1);
    // The Exif IFD's offset isn't known yet, so the place is remembered and four zero bytes hold
    // it. They must be written now, because put_u32_at only overwrites.
    exif_pointer_at = w.out.size();
    w.u32(0);
  }
  w.u32(0);  // no IFD1
  if (exif_ifd) {
    // IFD0 is complete here, so the current size is where the Exif IFD starts: 38 when an
    // orientation is present, 26 when it is not.
    w.put_u32_at(exif_pointer_at, static_cast<std::uint32_t>(w.out.size()));
    w.u16(static_cast<std::uint16_t>((desc.pixel_x ? 1 : 0) + (desc.pixel_y ? 1 : 0)));
    // The width is stored as LONG and the height as SHORT, so one block exercises both types; a
    // height above 65535 loses its high bits.
    if (desc.pixel_x) w.u16(0xA002), w.u16(4), w.u32(1), w.u32(*desc.pixel_x);
    if (desc.pixel_y) w.u16(0xA003), w.u16(3), w.u32(1), w.value(TagType::Short, 1, *desc.pixel_y);
    w.u32(0);
  }
  return w.out;
}

std::vector<std::uint8_t> with_exif(const std::vector<std::uint8_t>& jpeg, const ExifFields& desc) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) throw std::runtime_error("not a JPEG");
  const std::vector<std::uint8_t> block = tiff_block(desc);
  // The segment length counts its own two bytes and the six of "Exif" with its two zeros, but not
  // the FF E1 marker. An orientation-only block of 26 bytes gives 34.
  const std::size_t length = 2 + 6 + block.size();
  std::vector<std::uint8_t> out = {0xFF,
                                   0xD8,
                                   0xFF,
                                   0xE1,
                                   static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF),
                                   'E',
                                   'x',
                                   'i',
                                   'f',
                                   0,
                                   0};
  out.insert(out.end(), block.begin(), block.end());
  // The source's own FF D8 is skipped, since it was already written ahead of the new segment.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

namespace {

// Appends the lowest `bytes` bytes of v, least significant first; at most 4, the width of v.
void le_bytes(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> tiff_with_preview(const std::vector<std::uint8_t>& preview, std::optional<int> orientation) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> ifd0 = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 3, 0}, {259, 3, 1, 1}, {262, 3, 1, 2},
                             {273, 4, 1, 0}, {277, 3, 1, 3}, {278, 3, 1, 1}, {279, 4, 1, 3}};
  if (orientation) ifd0.insert(ifd0.begin() + 5, {274, 3, 1, static_cast<std::uint32_t>(*orientation)});
  // Taken after the optional entry is in, because every later offset depends on it. Nine entries
  // give 114 bytes, so the pixel is at 122, the bits per sample at 126, IFD1 at 132 and the
  // preview at 174; a tenth entry moves each by 12.
  const std::uint32_t ifd0_size = 2 + 12 * static_cast<std::uint32_t>(ifd0.size()) + 4;
  const std::uint32_t pixel_at = 8 + ifd0_size, bps_at = pixel_at + 4, ifd1_at = bps_at + 6;
  const std::uint32_t jpeg_at = ifd1_at + 2 + 36 + 4;
  // Found by tag, as the optional entry shifts the positions in the vector.
  for (auto& e : ifd0) {
    if (e.tag == 258) e.value = bps_at;
    if (e.tag == 273) e.value = pixel_at;
  }
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
  le_bytes(out, 8, 4);
  le_bytes(out, static_cast<std::uint32_t>(ifd0.size()), 2);
  // Values are written as four bytes even for SHORT entries: in little-endian the low two bytes
  // come first, which is where a reader looks for an inline SHORT.
  for (const auto& e : ifd0)
    le_bytes(out, e.tag, 2), le_bytes(out, e.type, 2), le_bytes(out, e.count, 4), le_bytes(out, e.value, 4);
  le_bytes(out, ifd1_at, 4);
  // Three samples and a filler byte, then three 16-bit eights: the 4 and 6 bytes that the offsets
  // above allow for.
  out.insert(out.end(), {200, 100, 50, 0, 8, 0, 8, 0, 8, 0});
  le_bytes(out, 3, 2);
  for (const Entry& e :
       {Entry{259, 3, 1, 6}, Entry{513, 4, 1, jpeg_at}, Entry{514, 4, 1, static_cast<std::uint32_t>(preview.size())}}) {
    le_bytes(out, e.tag, 2), le_bytes(out, e.type, 2), le_bytes(out, e.count, 4), le_bytes(out, e.value, 4);
  }
  le_bytes(out, 0, 4);
  out.insert(out.end(), preview.begin(), preview.end());
  return out;
}

TiffFile::TiffFile(bool big_endian, std::uint16_t magic, std::vector<std::uint8_t> header_tail)
    : big_(big_endian), magic_(magic), header_tail_(std::move(header_tail)) {}

// The offset stays valid however much is added later, because the IFDs are placed behind the data
// area. Odd blobs get a zero byte: with no header tail, a 3-byte blob lands at 8 and the next at
// 12.
std::uint32_t TiffFile::add(const std::vector<std::uint8_t>& bytes) {
  const auto at = static_cast<std::uint32_t>(8 + header_tail_.size() + data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  if (data_.size() % 2 != 0) data_.push_back(0);
  return at;
}

int TiffFile::add_ifd(TiffIfd ifd) {
  ifds_.push_back(std::move(ifd));
  return static_cast<int>(ifds_.size()) - 1;
}

// Works in two passes: the first fixes where each IFD starts, the second writes. Both must count
// sizes and padding alike, or the stored offsets miss their targets.
std::vector<std::uint8_t> TiffFile::bytes() const {
  const auto value_bytes = [](const TiffEntry& e) -> std::size_t {
    if (e.type == 7) return e.bytes.size();
    const std::size_t n = e.ifds.empty() ? e.values.size() : e.ifds.size();
    return n * (e.type == 3 ? 2 : 4);
  };
  // Where each IFD and its out-of-line values go.
  std::vector<std::uint32_t> at;
  std::size_t pos = 8 + header_tail_.size() + data_.size();
  for (const auto& ifd : ifds_) {
    at.push_back(static_cast<std::uint32_t>(pos));
    pos += 2 + 12 * ifd.entries.size() + 4;
    for (const auto& e : ifd.entries) {
      const std::size_t n = value_bytes(e);
      // Up to four bytes fit in the entry itself. Longer values go behind their IFD, padded to an
      // even length: three SHORTs take 6 bytes, a 5-byte payload also 6.
      if (n > 4) pos += n + (n % 2);
    }
  }
  Writer w{big_, {}};
  w.out = big_ ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  w.u16(magic_);
  w.u32(ifds_.empty() ? 0 : at[0]);
  w.out.insert(w.out.end(), header_tail_.begin(), header_tail_.end());
  w.out.insert(w.out.end(), data_.begin(), data_.end());
  for (std::size_t i = 0; i < ifds_.size(); ++i) {
    const auto& ifd = ifds_[i];
    // File offset of the first out-of-line value, just past this IFD's entries and next pointer.
    // The values gather in `tail` because the whole table has to be written before them.
    std::uint32_t extra = at[i] + static_cast<std::uint32_t>(2 + 12 * ifd.entries.size() + 4);
    std::vector<std::uint8_t> tail;
    w.u16(static_cast<std::uint32_t>(ifd.entries.size()));
    for (const auto& e : ifd.entries) {
      Writer v{big_, {}};
      if (e.type == 7) {
        v.out = e.bytes;
      } else if (!e.ifds.empty()) {
        // Later IFDs can be named too, as all positions are known by now. The index must be that
        // of an added IFD; it is not checked.
        for (int target : e.ifds) v.u32(at[static_cast<std::size_t>(target)]);
      } else {
        for (std::uint32_t x : e.values) e.type == 3 ? v.u16(x) : v.u32(x);
      }
      const std::size_t n = v.out.size();
      w.u16(e.tag);
      w.u16(e.type);
      // An override changes only the number stored; the placement still follows the real byte
      // length `n`.
      w.u32(e.count.value_or(e.type == 7 ? static_cast<std::uint32_t>(n)
                                         : static_cast<std::uint32_t>(n / (e.type == 3 ? 2 : 4))));
      if (n <= 4) {
        v.out.resize(4, 0);
        w.out.insert(w.out.end(), v.out.begin(), v.out.end());
      } else {
        w.u32(extra);
        tail.insert(tail.end(), v.out.begin(), v.out.end());
        if (n % 2 != 0) tail.push_back(0);
        extra += static_cast<std::uint32_t>(n + (n % 2));
      }
    }
    w.u32(ifd.next < 0 ? 0 : at[static_cast<std::size_t>(ifd.next)]);
    w.out.insert(w.out.end(), tail.begin(), tail.end());
  }
  return w.out;
}

std::vector<std::uint8_t> lossless_jpeg_stub(std::uint32_t width, std::uint32_t height, std::size_t size) {
  std::vector<std::uint8_t> out = {0xFF,
                                   0xD8,
                                   0xFF,
                                   0xC3,
                                   0x00,
                                   0x0B,
                                   0x0C,
                                   static_cast<std::uint8_t>(height >> 8),
                                   static_cast<std::uint8_t>(height),
                                   static_cast<std::uint8_t>(width >> 8),
                                   static_cast<std::uint8_t>(width),
                                   0x01,
                                   0x01,
                                   0x11,
                                   0x00};
  // A `size` below the 15 header bytes is raised to 15, so the header is never cut. The filler
  // holds no FF and therefore forms no further marker.
  out.resize(std::max(size, out.size()), 0x5A);
  return out;
}

}  // namespace tvl::imaging::test
