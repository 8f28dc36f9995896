#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/exif_container.h"

namespace tvl::imaging::exif_detail {
namespace {

constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint64_t kRafJpegPointer = 84;
constexpr int kMaxMrwBlocks = 64;
constexpr int kMaxCr3Boxes = 256;
constexpr std::array<std::uint8_t, 16> kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                                     0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr int kMaxCiffDepth = 8;
constexpr std::uint32_t kMaxCiffEntries = 4096;
// All entries of every heap together, so that nested heaps that point back
// at each other cannot multiply the walk.
constexpr std::uint32_t kCiffEntryBudget = 16384;
constexpr std::uint16_t kCiffTimeStamp = 0x180e;
constexpr std::uint32_t kMaxX3fSections = 256;
constexpr std::uint32_t kMaxX3fProperties = 4096;
constexpr std::uint32_t kMaxX3fPropertyChars = 1 << 19;

bool wants(std::span<const std::uint16_t> wanted, std::uint16_t tag) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), tag) != wanted.end();
}

// A capture date kept as seconds since 1970 (CIFF and X3F), stored as the
// Exif IFD's DateTimeOriginal. These cameras write their wall clock, so the
// seconds are turned into a date as UTC, never shifted into a zone.
void add_unix_date(std::int64_t seconds, std::span<const std::uint16_t> wanted, ExifFields& out) {
  if (!wants(wanted, kDateTimeOriginal) || seconds <= 0) return;
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm) != 19) return;
  ExifField f;
  f.tag = kDateTimeOriginal;
  f.ifd = ExifIfd::Exif;
  f.type = 2;
  f.count = 20;
  f.raw.assign(text, text + 20);  // with its NUL
  out.fields.push_back(std::move(f));
}

// CIFF: a heap's last four bytes give the offset of its entry table, whose
// entries either hold their value (8 bytes) or point into the heap; some
// entries are heaps themselves.
struct CiffWalk {
  Reader& r;
  bool le;
  std::uint32_t budget = kCiffEntryBudget;
  std::optional<std::uint32_t> timestamp;

  std::optional<std::uint16_t> u16(std::uint64_t at) { return le ? r.le16(at) : r.be16(at); }
  std::optional<std::uint32_t> u32(std::uint64_t at) { return le ? r.le32(at) : r.be32(at); }

  bool heap(std::uint64_t start, std::uint64_t end, int depth) {
    if (depth > kMaxCiffDepth || end < start + 6) return false;
    auto table = u32(end - 4);
    if (!table || *table > end - start - 6) return false;
    const std::uint64_t at = start + *table;
    auto count = u16(at);
    if (!count || *count > kMaxCiffEntries || at + 2 + std::uint64_t(*count) * 10 > end - 4) return false;
    for (std::uint32_t i = 0; i < *count && !timestamp; ++i) {
      if (budget == 0) return false;
      --budget;
      const std::uint64_t e = at + 2 + std::uint64_t(i) * 10;
      auto tag = u16(e);
      auto length = u32(e + 2);
      auto offset = u32(e + 6);
      if (!tag || !length || !offset) return false;
      const bool in_entry = (*tag & 0xC000) == 0x4000;
      const std::uint16_t data_type = (*tag >> 8) & 0x38;
      if ((*tag & 0x3FFF) == kCiffTimeStamp) {
        if (in_entry) {
          timestamp = u32(e + 2);
        } else if (*length >= 4 && *offset <= end - start && *length <= end - start - *offset) {
          timestamp = u32(start + *offset);
        }
        continue;
      }
      const bool subheap = !in_entry && (data_type == 0x28 || data_type == 0x30);
      if (!subheap || *offset > end - start || *length > end - start - *offset) continue;
      // A damaged sub-heap costs only itself.
      (void)heap(start + *offset, start + *offset + *length, depth + 1);
    }
    return true;
  }
};

std::string utf16le_at(const std::vector<std::uint8_t>& chars, std::uint32_t index) {
  std::string out;
  for (std::size_t p = std::size_t(index) * 2; p + 1 < chars.size(); p += 2) {
    const std::uint16_t c = std::uint16_t(chars[p] | chars[p + 1] << 8);
    if (c == 0) return out;
    // The names and values this reader looks for are ASCII.
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::optional<std::int64_t> decimal(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Outcome from_raf(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out) {
  // The header points at an embedded JPEG that carries the camera's EXIF.
  auto offset = r.be32(kRafJpegPointer);
  auto length = r.be32(kRafJpegPointer + 4);
  if (!offset || !length) return Outcome::Failed;
  if (*offset == 0 || *length == 0) return Outcome::NoExif;
  return from_jpeg(r, *offset, wanted, out);
}

Outcome from_mrw(Reader& r, std::span<const std::uint16_t> wanted, ExifFields& out) {
  // "\0MRM", the length of the blocks that follow, then tagged blocks; the
  // "\0TTW" block is a TIFF structure.
  auto total = r.be32(4);
  if (!total) return Outcome::Failed;
  const std::uint64_t end = 8 + std::uint64_t(*total);
  std::uint64_t pos = 8;
  for (int i = 0; i < kMaxMrwBlocks && pos + 8 <= end; ++i) {
    std::uint8_t id[4];
    auto length = r.be32(pos + 4);
    if (!length || !r.read(pos, id, 4)) return Outcome::Failed;
    if (std::memcmp(id, "\0TTW", 4) == 0) return parse_tiff(r, pos + 8, wanted, out);
    pos += 8 + std::uint64_t(*length);
  }
  return Outcome::NoExif;
}

Outcome from_cr3(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out) {
  // moov → Canon's uuid box → CMT1 (IFD0) and CMT2 (the Exif IFD), each a
  // TIFF structure of its own.
  std::optional<Box> moov;
  if (find_box(r, 0, size, "moov", kMaxTopBoxes, moov) == Outcome::Failed) return Outcome::Failed;
  if (!moov) return Outcome::NoExif;
  std::optional<Box> canon;
  std::uint64_t pos = moov->body;
  for (int i = 0; i < kMaxCr3Boxes && pos + 8 <= moov->end && !canon; ++i) {
    auto b = read_box(r, pos, moov->end);
    if (!b) return Outcome::Failed;
    std::array<std::uint8_t, 16> id{};
    if (is(*b, "uuid") && b->body + 16 <= b->end && r.read(b->body, id.data(), id.size()) && id == kCanonUuid)
      canon = b;
    pos = b->end;
  }
  if (!canon) return Outcome::NoExif;
  bool found = false;
  pos = canon->body + 16;
  for (int i = 0; i < kMaxCr3Boxes && pos + 8 <= canon->end; ++i) {
    auto b = read_box(r, pos, canon->end);
    if (!b) return found ? Outcome::Ok : Outcome::Failed;
    const bool primary = is(*b, "CMT1");
    if (primary || is(*b, "CMT2")) {
      const Outcome o = parse_tiff(r, b->body, wanted, out, primary ? ExifIfd::Primary : ExifIfd::Exif);
      if (o == Outcome::Ok)
        found = true;
      else
        out.complete = false;
    }
    pos = b->end;
  }
  return found ? Outcome::Ok : Outcome::NoExif;
}

Outcome from_ciff(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out) {
  std::uint8_t order[2];
  auto header = r.le32(2);
  if (!r.read(0, order, 2) || !header) return Outcome::Failed;
  const bool le = order[0] == 'I';
  CiffWalk walk{r, le, kCiffEntryBudget, std::nullopt};
  if (!le) header = r.be32(2);
  if (!header || *header >= size) return Outcome::Failed;
  if (!walk.heap(*header, size, 0) && !walk.timestamp) return Outcome::Failed;
  if (!walk.timestamp) return Outcome::NoExif;
  add_unix_date(*walk.timestamp, wanted, out);
  return Outcome::Ok;
}

Outcome from_x3f(Reader& r, std::uint64_t size, std::span<const std::uint16_t> wanted, ExifFields& out) {
  // The file's last four bytes give its section directory; the "PROP"
  // section holds UTF-16 name/value pairs, TIME among them.
  if (size < 16) return Outcome::Failed;
  auto dir = r.le32(size - 4);
  if (!dir || *dir > size - 12) return Outcome::Failed;
  std::uint8_t magic[4];
  auto count = r.le32(*dir + 8);
  if (!r.read(*dir, magic, 4) || std::memcmp(magic, "SECd", 4) != 0 || !count) return Outcome::Failed;
  if (*count > kMaxX3fSections) return Outcome::Failed;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t e = *dir + 12 + std::uint64_t(i) * 12;
    auto offset = r.le32(e);
    auto length = r.le32(e + 4);
    std::uint8_t type[4];
    if (!offset || !length || !r.read(e + 8, type, 4)) return Outcome::Failed;
    if (std::memcmp(type, "PROP", 4) != 0) continue;
    if (*length < 24 || *offset > size || *length > size - *offset) return Outcome::Failed;
    auto entries = r.le32(*offset + 8);
    auto format = r.le32(*offset + 12);
    auto chars = r.le32(*offset + 20);
    if (!entries || !format || !chars || *format != 0) return Outcome::Failed;
    if (*entries > kMaxX3fProperties || *chars > kMaxX3fPropertyChars) return Outcome::Failed;
    const std::uint64_t table = *offset + 24, text_at = table + std::uint64_t(*entries) * 8;
    if (text_at + std::uint64_t(*chars) * 2 > std::uint64_t(*offset) + *length) return Outcome::Failed;
    std::vector<std::uint8_t> text(std::size_t(*chars) * 2);
    if (!text.empty() && !r.read(text_at, text.data(), text.size())) return Outcome::Failed;
    for (std::uint32_t k = 0; k < *entries; ++k) {
      auto name = r.le32(table + std::uint64_t(k) * 8);
      auto value = r.le32(table + std::uint64_t(k) * 8 + 4);
      if (!name || !value) return Outcome::Failed;
      if (utf16le_at(text, *name) != "TIME") continue;
      auto seconds = decimal(utf16le_at(text, *value));
      if (!seconds) return Outcome::NoExif;
      add_unix_date(*seconds, wanted, out);
      return Outcome::Ok;
    }
    return Outcome::NoExif;
  }
  return Outcome::NoExif;
}

}  // namespace tvl::imaging::exif_detail
