/*
 * Finds JPEG pictures inside a TIFF-structured file and loads the one that suits a wanted size.
 * read_raw_preview opens the file and calls find_tiff_previews, which checks the 8-byte header and
 * lets a Walker follow the directories from IFD0. The Walker gathers candidates from several tag
 * layouts and keeps those whose JPEG header shows a decodable frame; pick_preview then chooses by
 * the longer side. Offsets and counts from the file are tested against its size and fixed caps
 * before they are used to read or allocate.
 */
#include "imaging/raw_preview.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "imaging/jpeg_encode.h"
#include "platform/open_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::imaging {
namespace {

// Real files hold a handful of IFDs; the cap ends loops and IFD bombs.
constexpr std::size_t kMaxIfds = 64;
// Keeps one directory's table to at most 4096 * 12 + 4 = 49156 bytes.
constexpr std::uint32_t kMaxEntries = 4096;
// A field with more values than this is ignored as a whole, not cut to the first 32.
constexpr std::uint32_t kMaxSubIfds = 32;
constexpr std::uint64_t kMinPreviewBytes = 1025;
// Also bounds the buffer read_raw_preview allocates, as its length comes from a candidate that
// passed this test.
constexpr std::uint64_t kMaxPreviewBytes = 256u << 20;
// The SOF segment sits behind the preview's own APP segments; most have
// none, some carry an EXIF block.
constexpr std::uint64_t kFrameHead = 64u << 10;
// Used for a second try, when no frame was found in the first 64 KiB of a longer preview.
constexpr std::uint64_t kLongFrameHead = 1u << 20;
// Each candidate costs a read of its head; a hostile file gets this many.
constexpr int kMaxProbes = 32;

constexpr std::uint16_t kCompression = 0x0103;
constexpr std::uint16_t kStripOffsets = 0x0111;
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kStripByteCounts = 0x0117;
constexpr std::uint16_t kTileOffsets = 0x0144;
constexpr std::uint16_t kTileByteCounts = 0x0145;
constexpr std::uint16_t kSubIfds = 0x014A;
constexpr std::uint16_t kJpegOffset = 0x0201;
constexpr std::uint16_t kJpegLength = 0x0202;
constexpr std::uint16_t kExifIfd = 0x8769;
// The whole JPEG as an UNDEFINED value of IFD0 (the JpgFromRaw of RW2 files).
constexpr std::uint16_t kInlineJpeg = 0x002E;
constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint32_t kOldJpeg = 6;
constexpr std::uint32_t kNewJpeg = 7;

// Second bytes of SOF markers that libjpeg decodes: baseline, extended and
// progressive Huffman coding.
constexpr std::array<std::uint8_t, 3> kPictureSofs = {0xC0, 0xC1, 0xC2};

// TIFF magic numbers: standard, Panasonic (RW2, RWL), Olympus (ORF).
constexpr std::array<std::uint16_t, 4> kMagics = {0x002A, 0x0055, 0x4F52, 0x5352};

// One 12-byte directory record. Its last four bytes are kept in both forms because a short value
// sits in the first bytes, not in the number: a big-endian SHORT 6 is 00 06 00 00, which reads as
// 393216 in `value`.
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;  // the value field: inline bytes or an offset
  std::array<std::uint8_t, 4> inline_bytes{};
};

// Walks the directories with an explicit stack and collects what it finds in out_. Call walk once,
// then ifd0_damaged, then take, which moves the result out. The ByteSource is borrowed and must
// outlive the walker.
class Walker {
 public:
  Walker(ByteSource& source, std::uint64_t size, bool little_endian)
      : source_(source), size_(size), le_(little_endian) {}

  void walk(std::uint32_t ifd0) {
    std::vector<std::uint32_t> pending = {ifd0};
    bool first = true;
    while (!pending.empty() && visited_.size() < kMaxIfds) {
      const std::uint32_t offset = pending.back();
      pending.pop_back();
      // Directories may point back at one another, so an offset already seen is dropped. It is
      // recorded before the read, so a damaged directory is not tried again and counts towards the
      // cap.
      if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) continue;
      visited_.push_back(offset);
      auto entries = read_ifd(offset);
      if (!entries) {
        // Only an unreadable IFD0 fails the search; a damaged directory further on is skipped and
        // the walk goes on.
        if (first) ifd0_damaged_ = true;
        first = false;
        continue;
      }
      // Children before the chain's next IFD, as the file orders them.
      if (entries->next != 0) pending.push_back(entries->next);
      // The stack returns the last push first, hence the reverse order. With children A and B and
      // next N, the pushes are N, B, A and the visits A, B, N, each child's own subtree coming
      // before its sibling.
      for (auto it = entries->children.rbegin(); it != entries->children.rend(); ++it) pending.push_back(*it);
      collect(entries->entries, first);
      first = false;
    }
  }

  bool ifd0_damaged() const { return ifd0_damaged_; }
  TiffPreviews take() { return std::move(out_); }

 private:
  struct Ifd {
    std::vector<Entry> entries;
    std::vector<std::uint32_t> children;
    std::uint32_t next = 0;
  };

  std::uint16_t u16(const std::uint8_t* p) const {
    return le_ ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return le_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
               : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }

  // Written with a subtraction so that offset + length cannot overflow; the first test keeps size_
  // - offset from wrapping. In a file of 100 bytes, offset 90 allows a length of 10 but not 11.
  bool inside(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }

  // Reads the entry count, then the whole table in one go. An empty directory, one over the entry
  // cap, or one that runs past the file gives nothing.
  std::optional<Ifd> read_ifd(std::uint32_t offset) {
    std::uint8_t count_bytes[2];
    if (!inside(offset, 2) || !source_.read_at(offset, count_bytes)) return std::nullopt;
    const std::uint32_t n = u16(count_bytes);
    if (n == 0 || n > kMaxEntries) return std::nullopt;
    // 12 bytes an entry plus the 4-byte offset of the next directory: 10 entries take 124 bytes.
    const std::uint64_t table = std::uint64_t{n} * 12 + 4;
    if (!inside(std::uint64_t{offset} + 2, table)) return std::nullopt;
    std::vector<std::uint8_t> bytes(table);
    if (!source_.read_at(std::uint64_t{offset} + 2, bytes)) return std::nullopt;
    Ifd ifd;
    ifd.entries.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* e = bytes.data() + std::size_t{i} * 12;
      Entry entry{u16(e), u16(e + 2), u32(e + 4), u32(e + 8), {e[8], e[9], e[10], e[11]}};
      // Both tags hold offsets of further directories, so they are followed alike. Unusable values
      // add no children and leave the directory itself valid.
      if (entry.tag == kSubIfds || entry.tag == kExifIfd) {
        for (std::uint32_t child : values(entry, kMaxSubIfds)) ifd.children.push_back(child);
      }
      ifd.entries.push_back(entry);
    }
    ifd.next = u32(bytes.data() + std::size_t{n} * 12);
    return ifd;
  }

  // The unsigned values of a SHORT, LONG or IFD field, when there are at
  // most `limit` of them and they lie inside the file; none otherwise.
  std::vector<std::uint32_t> values(const Entry& entry, std::uint32_t limit) {
    std::vector<std::uint32_t> out;
    const std::uint32_t size = tiff_type_size(entry.type);
    // SHORT, LONG and IFD; the last is an offset stored like a LONG.
    const bool integral = entry.type == 3 || entry.type == 4 || entry.type == 13;
    if (!integral || entry.count == 0 || entry.count > limit) return out;
    const std::uint64_t bytes = std::uint64_t{size} * entry.count;
    std::vector<std::uint8_t> raw(bytes);
    // Values of up to four bytes in total sit in the entry itself; larger ones lie at the offset
    // it gives. Two SHORTs are inline, two LONGs are not.
    if (bytes <= 4) {
      std::copy_n(entry.inline_bytes.begin(), bytes, raw.begin());
    } else if (!inside(entry.value, bytes) || !source_.read_at(entry.value, raw)) {
      return out;
    }
    for (std::uint32_t i = 0; i < entry.count; ++i) {
      const std::uint8_t* p = raw.data() + std::size_t{i} * size;
      out.push_back(size == 2 ? u16(p) : u32(p));
    }
    return out;
  }

  // The first entry with the tag decides, even when a duplicate follows. A count other than 1
  // gives nothing, which is how collect passes over pictures cut into several strips or tiles.
  std::optional<std::uint32_t> single(const std::vector<Entry>& entries, std::uint16_t tag) {
    for (const Entry& e : entries) {
      if (e.tag != tag) continue;
      auto v = values(e, 1);
      return v.empty() ? std::nullopt : std::optional<std::uint32_t>(v[0]);
    }
    return std::nullopt;
  }

  // Tries the ways a directory can refer to a JPEG and hands each offset and length to consider,
  // which does the checking. Orientation is taken from IFD0 alone, so a preview's own directory
  // cannot replace it.
  void collect(const std::vector<Entry>& entries, bool ifd0) {
    if (ifd0) out_.orientation = single(entries, kOrientation);
    const auto jpeg_at = single(entries, kJpegOffset);
    const auto jpeg_length = single(entries, kJpegLength);
    if (jpeg_at && jpeg_length) consider(*jpeg_at, *jpeg_length);
    // A picture kept as one JPEG-compressed strip or tile is a preview
    // (CR2's IFD0, DNG's preview SubIFD); several strips are not one JPEG.
    const auto compression = single(entries, kCompression);
    // A missing tag compares unequal to both codes, so no separate test is needed.
    if (compression == kOldJpeg || compression == kNewJpeg) {
      for (auto [offsets, lengths] : {std::pair{kStripOffsets, kStripByteCounts}, {kTileOffsets, kTileByteCounts}}) {
        const auto at = single(entries, offsets);
        const auto length = single(entries, lengths);
        if (at && length) consider(*at, *length);
      }
    }
    for (const Entry& e : entries) {
      // UNDEFINED data of four bytes or fewer is stored in the entry itself, so only a count above
      // 4 makes the value an offset.
      if (ifd0 && e.tag == kInlineJpeg && e.type == kTypeUndefined && e.count > 4) consider(e.value, e.count);
    }
  }

  // Accepts a candidate only after its size, place and JPEG frame are checked. The tests that need
  // no reading come first, so pointless candidates do not use up probes.
  void consider(std::uint64_t offset, std::uint64_t length) {
    if (length < kMinPreviewBytes || length > kMaxPreviewBytes || !inside(offset, length)) return;
    for (const auto& known : out_.jpegs) {
      // Several tags can name the same picture. The offset alone identifies it, so the length met
      // first is kept.
      if (known.offset == offset) return;
    }
    // Counts candidates, not reads: one that needs the longer second look still uses a single
    // probe.
    if (++probes_ > kMaxProbes) return;
    auto frame = frame_at(offset, std::min(length, kFrameHead));
    if (!frame && length > kFrameHead) frame = frame_at(offset, std::min(length, kLongFrameHead));
    // Drops frames the decoder cannot show, such as lossless sensor data marked C3.
    if (!frame || std::find(kPictureSofs.begin(), kPictureSofs.end(), frame->sof) == kPictureSofs.end()) return;
    out_.jpegs.push_back({offset, length, frame->width, frame->height});
  }

  // Reads the first `length` bytes at the offset and looks for the frame there. Callers must have
  // checked the range, as consider does.
  std::optional<JpegFrame> frame_at(std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> head(length);
    if (!source_.read_at(offset, head)) return std::nullopt;
    return jpeg_frame(head);
  }

  ByteSource& source_;
  std::uint64_t size_;
  bool le_;
  // Holds at most kMaxIfds offsets, so a linear search is enough.
  std::vector<std::uint32_t> visited_;
  bool ifd0_damaged_ = false;
  int probes_ = 0;
  TiffPreviews out_;
};

std::uint64_t longer_side(const EmbeddedJpeg& j) { return std::max(j.width, j.height); }

}  // namespace

// Reads byte order, magic number and the offset of IFD0, then runs the walk. A readable file
// without previews is a success with an empty list, not a failure.
Result<TiffPreviews, TiffPreviewFailure> find_tiff_previews(ByteSource& source, std::uint64_t size) {
  std::uint8_t h[8];
  if (size < 8 || !source.read_at(0, h)) return TiffPreviewFailure::NotTiff;
  bool le = false;
  if (h[0] == 'I' && h[1] == 'I') {
    le = true;
  } else if (!(h[0] == 'M' && h[1] == 'M')) {
    return TiffPreviewFailure::NotTiff;
  }
  const std::uint16_t magic = le ? std::uint16_t(h[2] | h[3] << 8) : std::uint16_t(h[2] << 8 | h[3]);
  if (std::find(kMagics.begin(), kMagics.end(), magic) == kMagics.end()) return TiffPreviewFailure::NotTiff;
  const std::uint32_t ifd0 =
      le ? std::uint32_t(h[4]) | std::uint32_t(h[5]) << 8 | std::uint32_t(h[6]) << 16 | std::uint32_t(h[7]) << 24
         : std::uint32_t(h[4]) << 24 | std::uint32_t(h[5]) << 16 | std::uint32_t(h[6]) << 8 | h[7];
  Walker walker(source, size, le);
  walker.walk(ifd0);
  if (walker.ifd0_damaged()) return TiffPreviewFailure::Damaged;
  return walker.take();
}

// Finds both answers in one pass. Among longer sides of 160, 1620 and 6000, a minimum of 1024
// picks 1620 and a minimum of 8000 falls back to 6000. Strict comparisons keep the earlier of two
// equal previews.
std::optional<EmbeddedJpeg> pick_preview(std::span<const EmbeddedJpeg> jpegs, std::uint32_t min_long_edge) {
  std::optional<EmbeddedJpeg> enough;
  std::optional<EmbeddedJpeg> largest;
  for (const auto& j : jpegs) {
    if (longer_side(j) >= min_long_edge && (!enough || longer_side(j) < longer_side(*enough))) enough = j;
    if (!largest || longer_side(j) > longer_side(*largest)) largest = j;
  }
  return enough ? enough : largest;
}

// Uses one descriptor for the size, the search and the final read, so all three refer to the same
// file even if the path is replaced meanwhile.
Result<RawPreview> read_raw_preview(const std::filesystem::path& path, std::uint32_t min_long_edge) {
  const std::string text = path.string();
  auto fd = platform::open_regular_file(path);
  if (!fd) return Error(fmt::format("open {}: {}", text, fd.error().message()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Error(fmt::format("open {}: {}", text, platform::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("{} is not a TIFF-based file", text));
  FileSource source(fd->get());
  auto found = find_tiff_previews(source, static_cast<std::uint64_t>(st.st_size));
  if (!found) {
    if (found.error() == TiffPreviewFailure::NotTiff) return Error(fmt::format("{} is not a TIFF-based file", text));
    return Error(fmt::format("{}: damaged TIFF structure", text));
  }
  const auto chosen = pick_preview(found->jpegs, min_long_edge);
  if (!chosen) return Error(fmt::format("no JPEG preview in {}", text));
  RawPreview out;
  out.jpeg.resize(chosen->length);
  // The range was checked against the size taken at opening, so the read can still fail if the
  // file has become shorter since.
  if (!source.read_at(chosen->offset, out.jpeg)) {
    return Error(fmt::format("read {}: the preview runs past the end of the file", text));
  }
  out.width = chosen->width;
  out.height = chosen->height;
  // A missing or out-of-range code leaves the default of 1.
  if (found->orientation && *found->orientation >= 1 && *found->orientation <= 8) out.orientation = *found->orientation;
  return out;
}

}  // namespace tvl::imaging
