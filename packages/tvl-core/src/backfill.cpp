// The date backfill test: decides from a file's first and last bytes whether
// its IPTC creation date is settled, so ExifTool's backfill can skip it.
#include <algorithm>

#include "text.h"
#include "tvl_core/merge.h"

namespace tvl_core::merge {
namespace {

// Walks a batch of paths and hands back those whose IPTC date still needs work. For each JPEG, the
// FileSource supplies head and tail bytes; the tail must show a plain end of image, and the head
// is walked segment by segment up to the scan marker, collecting Exif and APP13 payloads. The Exif
// block is then probed for IPTC tags and the APP13 payload is parsed down to its date record.
// Doubt at any step counts as not settled, so a damaged or unusual file is handed out rather than
// skipped.
constexpr std::uint16_t kIptcNaa = 0x83BB;
constexpr std::uint16_t kPhotoshopInExif = 0x8649;
constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};

bool has_iptc_tag(const carry::IfdView& ifd) {
  return std::any_of(ifd.entries.begin(), ifd.entries.end(),
                     [](const carry::IfdEntry& e) { return e.tag == kIptcNaa || e.tag == kPhotoshopInExif; });
}

}  // namespace

std::optional<std::uint32_t> read_u32_at(const carry::TiffBlock& block, std::uint64_t pos) {
  return carry::read_u32(block, pos);
}

ExifIptcProbe exif_iptc_probe(ByteView exif) {
  auto b = carry::tiff_block(exif);
  if (!b) return ExifIptcProbe::Malformed;
  // The inner dereference relies on tiff_block, which accepts only blocks of at least 8 bytes, so
  // the four bytes at 4 can be read.
  auto ifd0 = carry::read_ifd(*b, *carry::read_u32(*b, 4));
  if (!ifd0) return ExifIptcProbe::Malformed;
  if (has_iptc_tag(*ifd0)) return ExifIptcProbe::Found;
  auto ptr = std::find_if(ifd0->entries.begin(), ifd0->entries.end(),
                          [](const carry::IfdEntry& e) { return e.tag == kExifIfdPointer; });
  if (ptr != ifd0->entries.end()) {
    auto sub = carry::read_sub_ifd(*b, ptr->value_pos);
    if (!sub) return ExifIptcProbe::Malformed;
    if (has_iptc_tag(*sub)) return ExifIptcProbe::Found;
  }
  auto next = read_u32_at(*b, ifd0->next_pos);
  if (!next) return ExifIptcProbe::Malformed;
  // Zero ends the IFD chain. It must be tested before read_ifd, which refuses offsets below 8 and
  // would turn a clean file into Malformed.
  if (*next == 0) return ExifIptcProbe::Clean;
  auto ifd1 = carry::read_ifd(*b, *next);
  if (!ifd1) return ExifIptcProbe::Malformed;
  return has_iptc_tag(*ifd1) ? ExifIptcProbe::Found : ExifIptcProbe::Clean;
}

bool iim_date_settled(ByteView head, ByteView tail) {
  if (tail.size() < 2 || tail[tail.size() - 2] != 0xFF || tail[tail.size() - 1] != 0xD9) return false;
  std::string_view tail_text = text::as_text(tail);
  if (text::contains(tail_text, "AXS") || text::contains(tail_text, "CANON OPTIONAL DATA")) return false;
  const std::uint64_t n = head.size();
  if (n < 6 || head[0] != 0xFF || head[1] != 0xD8) return false;

  std::vector<ByteView> exif;
  std::vector<ByteView> app13;
  std::uint64_t p = 2;
  while (true) {
    // Also ends the walk when the head runs out before the scan marker, so a JPEG with more
    // metadata than the head holds is not settled.
    if (p + 4 > n || head[p] != 0xFF) return false;
    std::uint8_t m = head[p + 1];
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9) || m == 0xFF) return false;
    if (m == 0xDA) break;
    std::uint64_t len = text::be16(head, p + 2);
    // The length counts its own two bytes: a segment at 2 with length 16 ends at 20, and its
    // payload is the 14 bytes from 6 on.
    std::uint64_t e = p + 2 + len;
    if (len < 2 || e > n) return false;
    ByteView payload = head.subspan(p + 4, e - (p + 4));
    // Drops the identifier, because TIFF offsets count from the byte-order mark.
    if (m == 0xE1 && text::starts_with(payload, kExifIdentifier)) exif.push_back(payload.subspan(6));
    if (m == 0xED) app13.push_back(payload);
    p = e;
  }
  if (app13.size() != 1 || exif.size() > 1) return false;
  if (exif.size() == 1 && exif_iptc_probe(exif[0]) != ExifIptcProbe::Clean) return false;
  auto resources = iim::parse_resources(app13[0]);
  if (!resources) return false;
  const iim::ImageResource* iptc = nullptr;
  for (const iim::ImageResource& r : *resources) {
    if (r.id != iim::kIptcResource) continue;
    if (iptc) return false;
    iptc = &r;
  }
  if (!iptc) return false;
  auto records = iim::parse_records(iptc->data);
  if (!records) return false;
  const iim::IimRecord* date = nullptr;
  for (const iim::IimRecord& r : *records) {
    if (r.record != 2 || r.dataset != 55) continue;
    if (date) return false;
    date = &r;
  }
  // Exactly eight ASCII digits: 20240131 passes, while 2024-01-31 has ten bytes and fails.
  return date && date->data.size() == 8 &&
         std::all_of(date->data.begin(), date->data.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

bool is_jpeg_name(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot in a directory name does no harm: "a.jpg/b" yields "jpg/b", which matches nothing.
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "jpeg" || ext == "jfif" || ext == "jpg" || ext == "jpe";
}

std::optional<std::string> next_needing_date_fix(PathCursor& cursor, const FileSource& files) {
  while (cursor.next < cursor.paths.size()) {
    // The cursor moves on before the tests, so a returned path is not offered again and the next
    // call resumes behind it.
    const std::string& path = cursor.paths[cursor.next++];
    if (!files.is_raster(path) || !is_jpeg_name(path)) return path;
    auto ht = files.read_head_tail(path, kHeadLimit);
    if (!ht || !iim_date_settled(ht->head, ht->tail)) return path;
  }
  return std::nullopt;
}

}  // namespace tvl_core::merge
