// Carried creation date and the TIFF/IFD reader. All positions are 64-bit and
// checked against the block's size before any byte is read.
#include "tvl_core/carry.h"

#include "text.h"
#include "tvl_core/iim.h"

namespace tvl_core::carry {
namespace {

// Finds the capture date in a JPEG's Exif data and turns it into an extra field for the write.
// carried_date checks that the fields call for it, walks the leading segments to the first Exif
// block and passes that to exif_capture_date, which follows IFD0 to the Exif sub-IFD. with_carried
// then appends the result to the caller's fields. The IFD readers work on a TiffBlock from
// tiff_block, which fixes the byte order and guarantees a complete 8-byte header.
constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kDateTimeDigitized = 0x9004;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};
constexpr std::string_view kDateCreatedTag = "XMP-photoshop:DateCreated";

bool fits(const TiffBlock& b, std::uint64_t pos, std::uint64_t len) {
  // Subtracting after the first test avoids a sum that could wrap. With 100 bytes, pos 98 and len
  // 4, the second test compares 4 with 2 and fails.
  return pos <= b.bytes.size() && len <= b.bytes.size() - pos;
}

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

std::optional<std::string> valid_date(const TiffBlock& b, const IfdEntry& e) {
  // TIFF stores values longer than four bytes elsewhere, so a count of at least 10 also means that
  // the value field holds an offset, not the text.
  if (e.type != kTypeAscii || e.count < 10) return std::nullopt;
  auto off = read_u32(b, e.value_pos);
  if (!off || !fits(b, *off, e.count)) return std::nullopt;
  ByteView d = b.bytes.subspan(*off, 10);
  for (int k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(d[k])) return std::nullopt;
  if (d[4] != ':' || d[7] != ':') return std::nullopt;
  int year = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
  int month = (d[5] - '0') * 10 + (d[6] - '0');
  int day = (d[8] - '0') * 10 + (d[9] - '0');
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Keeps the colons, as in "2024:01:31"; stamp::iim_value accepts them and reduces the date to
  // 20240131.
  return std::string(text::as_text(d));
}

const IfdEntry* first_with(const IfdView& ifd, std::uint16_t tag) {
  for (const IfdEntry& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

}  // namespace

std::optional<TiffBlock> tiff_block(ByteView bytes) {
  if (bytes.size() < 2 || bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return std::nullopt;
  TiffBlock b{bytes, bytes[0] == 'I' ? ByteOrder::Little : ByteOrder::Big};
  // 42 is read in the order the mark declares, so "MM" followed by 2A 00 gives 10752 and is
  // refused.
  if (bytes.size() < 4 || read_u16(b, 2) != 42) return std::nullopt;
  if (bytes.size() < 8) return std::nullopt;
  return b;
}

std::optional<std::uint16_t> read_u16(const TiffBlock& b, std::uint64_t pos) {
  if (!fits(b, pos, 2)) return std::nullopt;
  std::uint16_t x = b.bytes[pos], y = b.bytes[pos + 1];
  return b.order == ByteOrder::Little ? static_cast<std::uint16_t>(x | (y << 8))
                                      : static_cast<std::uint16_t>((x << 8) | y);
}

std::optional<std::uint32_t> read_u32(const TiffBlock& b, std::uint64_t pos) {
  if (!fits(b, pos, 4)) return std::nullopt;
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    // Little-endian bytes are taken last to first, so 08 00 00 00 gives 8; big-endian bytes are
    // taken in file order.
    std::uint32_t byte = b.bytes[pos + (b.order == ByteOrder::Little ? 3 - k : k)];
    v = (v << 8) | byte;
  }
  return v;
}

Refusable<IfdView> read_ifd(const TiffBlock& b, std::uint64_t offset) {
  // The header fills the first 8 bytes, so no IFD can start there; this refuses a zero offset too.
  if (offset < 8) return RefusalCode::IfdOffset;
  auto count = read_u16(b, offset);
  if (!count) return RefusalCode::IfdBounds;
  // The next-IFD offset follows the entries, so checking its four bytes covers every entry, and
  // the dereferences in the loop cannot meet an empty optional. With offset 8 and two entries,
  // next_pos is 8 + 2 + 24 = 34 and the block needs 38 bytes.
  std::uint64_t next_pos = offset + 2 + 12 * std::uint64_t{*count};
  if (!fits(b, next_pos, 4)) return RefusalCode::IfdBounds;
  IfdView view{{}, offset, next_pos};
  view.entries.reserve(*count);
  for (std::uint64_t k = 0; k < *count; ++k) {
    std::uint64_t e = offset + 2 + 12 * k;
    // Stores the position of the value field, not its content, since whether it holds a value or
    // an offset depends on type and count.
    view.entries.push_back({*read_u16(b, e), *read_u16(b, e + 2), *read_u32(b, e + 4), e + 8});
  }
  return view;
}

Refusable<IfdView> read_sub_ifd(const TiffBlock& b, std::uint64_t value_pos) {
  auto off = read_u32(b, value_pos);
  if (!off) return RefusalCode::SubifdPointer;
  return read_ifd(b, *off);
}

std::optional<std::string> exif_capture_date(ByteView exif) {
  auto b = tiff_block(exif);
  if (!b) return std::nullopt;
  auto ifd0 = read_ifd(*b, *read_u32(*b, 4));
  if (!ifd0) return std::nullopt;
  const IfdEntry* ptr = first_with(*ifd0, kExifIfdPointer);
  if (!ptr) return std::nullopt;
  auto sub = read_sub_ifd(*b, ptr->value_pos);
  if (!sub) return std::nullopt;
  // The order is the preference: the digitized date is used only when the original one is absent
  // or invalid.
  for (std::uint16_t tag : {kDateTimeOriginal, kDateTimeDigitized}) {
    const IfdEntry* e = first_with(*sub, tag);
    if (!e) continue;
    if (auto d = valid_date(*b, *e)) return d;
  }
  return std::nullopt;
}

std::optional<WriteField> carried_date(ByteView bytes, Fields fields) {
  // Only the tag is compared, so a caller's own date field, even with a blank value, rules out a
  // carried one.
  for (const WriteField& f : fields)
    if (f.tag == kDateCreatedTag) return std::nullopt;
  bool touches_iptc = false;
  for (const WriteField& f : fields) {
    if (iim::dataset_for_tag(f.tag) && !text::is_blank(f.value)) {
      touches_iptc = true;
      break;
    }
  }
  if (!touches_iptc) return std::nullopt;
  const std::uint64_t n = bytes.size();
  if (n < 6 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::uint64_t i = 2;
  while (true) {
    // The size check before the loop and the one at its end keep i + 4 within n here, so marker
    // and length can be read.
    std::uint8_t m = bytes[i + 1];
    // Only comment and APPn segments are stepped over; any other marker ends the search.
    if (bytes[i] != 0xFF || !(m == 0xFE || (m >= 0xE0 && m <= 0xEF))) return std::nullopt;
    std::uint64_t len = text::be16(bytes, i + 2);
    if (len < 2) return std::nullopt;
    std::uint64_t e = i + 2 + len;
    if (e > n) return std::nullopt;
    ByteView payload = bytes.subspan(i + 4, e - (i + 4));
    if (m == 0xE1 && text::starts_with(payload, kExifIdentifier)) {
      auto date = exif_capture_date(payload.subspan(kExifIdentifier.size()));
      // The first Exif segment decides; a later one is not tried.
      if (!date) return std::nullopt;
      return WriteField{std::string(kDateCreatedTag), *date, false};
    }
    i = e;
    if (i + 4 > n) return std::nullopt;
  }
}

std::vector<WriteField> with_carried(Fields fields, const std::optional<WriteField>& carried) {
  std::vector<WriteField> out(fields.begin(), fields.end());
  if (carried) out.push_back(*carried);
  return out;
}

}  // namespace tvl_core::carry
