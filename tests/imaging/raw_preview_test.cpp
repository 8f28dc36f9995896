// The native reader of JPEG previews in TIFF-structured RAW files, on
// byte-written stand-ins of the common layouts, on hostile files, and
// against what the real ExifTool extracts from the same files.
#include "imaging/raw_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/jpeg_encode.h"

namespace tvl::imaging {
namespace {

using test::TiffEntry;
using test::TiffFile;
using test::TiffIfd;

constexpr std::uint16_t kCompression = 259, kStripOffsets = 273, kOrientation = 274, kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324, kTileByteCounts = 325, kSubIfds = 330, kJpegAt = 513, kJpegLength = 514;
constexpr std::uint16_t kNewSubfileType = 254, kExifIfd = 34665;

std::vector<std::uint8_t> jpeg(std::uint32_t w, std::uint32_t h) { return *encode_jpeg(test::pattern_rgb(w, h), 85); }

TiffEntry num(std::uint16_t tag, std::uint32_t v, std::uint16_t type = 4) { return {tag, type, {v}, {}, {}, {}}; }
TiffEntry ifds(std::uint16_t tag, std::vector<int> targets) { return {tag, 4, {}, std::move(targets), {}, {}}; }

// An IFD that holds a JPEG through JPEGInterchangeFormat/Length.
TiffIfd jpeg_ifd(TiffFile& f, const std::vector<std::uint8_t>& bytes, int next = -1) {
  return {{num(kCompression, 6, 3), num(kJpegAt, f.add(bytes)), num(kJpegLength, std::uint32_t(bytes.size()))}, next};
}

// The first IFD of a RAW file: a tiny uncompressed picture, an orientation.
std::vector<TiffEntry> ifd0_entries(std::optional<std::uint32_t> orientation) {
  std::vector<TiffEntry> e = {num(256, 1, 3), num(257, 1, 3), num(kCompression, 1, 3)};
  if (orientation) e.push_back(num(kOrientation, *orientation, 3));
  return e;
}

struct Layout {
  const char* label;
  std::vector<std::uint8_t> file;
  std::vector<std::uint8_t> want;  // the preview bytes the reader must pick
  std::uint32_t min_long_edge;
  Orientation orientation;
};

Result<RawPreview> read_bytes_as_file(const test::TempDir& dir, const std::vector<std::uint8_t>& file) {
  const auto path = dir / "file.raw";
  test::write_bytes(path, file);
  return read_raw_preview(path, 512);
}

TEST(RawPreview, FindsThePreviewOfEachLayout) {
  const auto thumb = jpeg(160, 120);
  const auto mid = jpeg(640, 480);
  const auto big = jpeg(1600, 1066);
  std::vector<Layout> layouts;
  {
    // NEF: the full JPEG in a SubIFD, the thumbnail in IFD1; big-endian.
    TiffFile f(true);
    TiffIfd ifd0{ifd0_entries(6), 2};
    ifd0.entries.push_back(ifds(kSubIfds, {1}));
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, big));
    f.add_ifd(jpeg_ifd(f, thumb));
    layouts.push_back({"big-endian, JPEG in a SubIFD", f.bytes(), big, 512, 6});
  }
  {
    // CR2: "CR" after the header, the preview as IFD0's one strip (old
    // JPEG), a thumbnail in IFD1, and lossless sensor data, bigger than
    // any preview, as a strip of IFD3.
    TiffFile f(false, 42, {'C', 'R', 2, 0, 0, 0, 0, 0});
    const auto raw = test::lossless_jpeg_stub(5000, 3000, 300000);
    const std::uint32_t strip = f.add(big);
    const std::uint32_t sensor = f.add(raw);
    TiffIfd ifd0{{num(kCompression, 6, 3), num(kStripOffsets, strip), num(kOrientation, 8, 3),
                  num(kStripByteCounts, std::uint32_t(big.size()))},
                 1};
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, thumb, 2));
    f.add_ifd({{num(256, 1, 3), num(kCompression, 1, 3)}, 3});
    f.add_ifd(
        {{num(kCompression, 6, 3), num(kStripOffsets, sensor), num(kStripByteCounts, std::uint32_t(raw.size()))}});
    layouts.push_back({"JPEG in IFD0's strip, lossless data left out", f.bytes(), big, 512, 8});
  }
  {
    // DNG: an uncompressed thumbnail in IFD0; SubIFDs with the tiled
    // lossless sensor data and a new-JPEG preview strip.
    TiffFile f(false);
    const auto raw = test::lossless_jpeg_stub(6000, 4000, 200000);
    const std::uint32_t tile = f.add(raw);
    const std::uint32_t strip = f.add(mid);
    TiffIfd ifd0{ifd0_entries(1)};
    ifd0.entries.push_back(ifds(kSubIfds, {1, 2}));
    f.add_ifd(ifd0);
    f.add_ifd({{num(kNewSubfileType, 0), num(kCompression, 7, 3), num(kTileOffsets, tile),
                num(kTileByteCounts, std::uint32_t(raw.size()))}});
    f.add_ifd({{num(kNewSubfileType, 1), num(kCompression, 7, 3), num(kStripOffsets, strip),
                num(kStripByteCounts, std::uint32_t(mid.size()))}});
    layouts.push_back({"DNG-like, preview SubIFD beside tiled sensor data", f.bytes(), mid, 512, 1});
  }
  {
    // ARW: the preview in IFD0 itself, the thumbnail in IFD1, and a JPEG
    // reached through the Exif IFD.
    TiffFile f(false);
    TiffIfd ifd0 = jpeg_ifd(f, mid, 2);
    ifd0.entries.push_back(num(kOrientation, 3, 3));
    ifd0.entries.push_back(ifds(kExifIfd, {1}));
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, big));
    f.add_ifd(jpeg_ifd(f, thumb));
    layouts.push_back({"the smallest preview that reaches the size", f.bytes(), mid, 512, 3});
    layouts.push_back({"the largest when none reaches it", f.bytes(), big, 4000, 3});
    layouts.push_back({"the largest when it is the only one that reaches it", f.bytes(), big, 1000, 3});
  }
  {
    // RW2: its own magic number, the JPEG as an UNDEFINED value of IFD0.
    TiffFile f(false, 0x55);
    TiffIfd ifd0{ifd0_entries(99)};
    ifd0.entries.insert(ifd0.entries.begin(), {0x002E, 7, {}, {}, big, {}});
    f.add_ifd(ifd0);
    layouts.push_back({"RW2-style inline JPEG, orientation out of range", f.bytes(), big, 512, 1});
  }
  {
    // ORF: "MMOR" instead of the usual magic; no orientation at all.
    TiffFile f(true, 0x4F52);
    f.add_ifd(jpeg_ifd(f, mid));
    layouts.push_back({"ORF magic", f.bytes(), mid, 512, 1});
  }
  test::TempDir dir;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.label);
    const auto path = dir / "file.raw";
    test::write_bytes(path, l.file);
    auto found = read_raw_preview(path, l.min_long_edge);
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_TRUE(found->jpeg == l.want);
    const auto frame = jpeg_frame_size(l.want);
    EXPECT_EQ(found->width, frame->first);
    EXPECT_EQ(found->height, frame->second);
    EXPECT_EQ(found->orientation, l.orientation);
  }
}

TEST(RawPreview, HostileFilesEndWithAnErrorOrWhatIsSound) {
  const auto good = jpeg(640, 480);
  struct Case {
    const char* label;
    std::vector<std::uint8_t> file;
    bool finds;             // the good preview is still found
    const char* error_end;  // otherwise the error text ends so
  };
  std::vector<Case> cases;
  {
    TiffFile f(false);
    f.add_ifd({{num(kJpegAt, 1u << 30), num(kJpegLength, 5000)}});
    cases.push_back({"JPEG offset past the end", f.bytes(), false, "no JPEG preview in"});
  }
  {
    TiffFile f(false);
    const std::uint32_t at = f.add(good);
    f.add_ifd({{num(kJpegAt, at), num(kJpegLength, std::uint32_t(good.size()) + 100000)}});
    cases.push_back({"JPEG length past the end", f.bytes(), false, "no JPEG preview in"});
  }
  {
    TiffFile f(false);
    f.add_ifd({{num(kJpegAt, 8), num(kJpegLength, 0xFFFFFFFF)}});
    cases.push_back({"JPEG length near 4 GiB", f.bytes(), false, "no JPEG preview in"});
  }
  {
    auto bytes = TiffFile(true).bytes();
    bytes[4] = 0x7F;  // IFD0 at 2 GiB
    cases.push_back({"IFD0 past the end", bytes, false, "damaged TIFF structure"});
  }
  {
    // IFD1 names itself as next, and a SubIFD names IFD0.
    TiffFile f(false);
    TiffIfd ifd0{{num(256, 1, 3), ifds(kSubIfds, {0})}, 1};
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, good, 1));
    cases.push_back({"IFD loops", f.bytes(), true, ""});
  }
  {
    // A chain far longer than any real file; its preview sits at the end.
    TiffFile f(false);
    for (int i = 0; i < 200; ++i) f.add_ifd({{num(256, 1, 3)}, i + 1});
    f.add_ifd(jpeg_ifd(f, good));
    cases.push_back({"a chain of 200 IFDs is cut off", f.bytes(), false, "no JPEG preview in"});
  }
  {
    TiffFile f(false);
    const std::uint32_t at = f.add(good);
    TiffEntry many_subs = ifds(kSubIfds, {1});
    many_subs.count = 0x40000001;  // 4 × count overflows 32 bits
    TiffEntry many_strips = num(kStripOffsets, at);
    many_strips.count = 0xFFFFFFFF;
    f.add_ifd({{num(kCompression, 7, 3), many_subs, many_strips, num(kStripByteCounts, std::uint32_t(good.size()))}});
    f.add_ifd(jpeg_ifd(f, good));
    cases.push_back({"counts that overflow", f.bytes(), false, "no JPEG preview in"});
  }
  {
    TiffFile f(false);
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + 300);
    cut.resize(3000, 0);  // SOF is there, no scan data
    f.add_ifd(jpeg_ifd(f, cut));
    // A truncated picture is still a candidate: the decoder refuses it and
    // the caller moves on to ExifTool.
    Case c{"truncated JPEG data", f.bytes(), false, ""};
    cases.push_back(c);
  }
  {
    TiffFile f(false);
    const auto raw = test::lossless_jpeg_stub(4000, 3000, 5000);
    f.add_ifd(jpeg_ifd(f, raw));
    cases.push_back({"only lossless data", f.bytes(), false, "no JPEG preview in"});
  }
  cases.push_back({"a CR3-like box file",
                   {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1},
                   false,
                   "is not a TIFF-based file"});
  cases.push_back({"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0}, false, "is not a TIFF-based file"});
  cases.push_back({"eight bytes", {'I', 'I', 42, 0, 8, 0, 0, 0}, false, "damaged TIFF structure"});
  cases.push_back({"empty", {}, false, "is not a TIFF-based file"});

  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto found = read_bytes_as_file(dir, c.file);
    if (c.finds) {
      ASSERT_TRUE(found.ok()) << found.error().message();
      EXPECT_TRUE(found->jpeg == good);
    } else if (*c.error_end == 0) {
      ASSERT_TRUE(found.ok()) << found.error().message();
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_NE(found.error().message().find(c.error_end), std::string::npos) << found.error().message();
    }
    // The same bytes through memory, as the fuzz target drives them.
    MemorySource memory(c.file);
    (void)find_tiff_previews(memory, c.file.size());
  }
}

// ExifTool's extraction of the candidate tags must hold the very bytes
// the reader picks (the largest, asked for more than any holds).
TEST(RawPreview, PicksBytesExifToolAlsoExtracts) {
  if (!test::have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  const auto thumb = jpeg(160, 120);
  const auto big = jpeg(1600, 1066);
  struct Case {
    const char* label;
    const char* name;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases;
  {
    TiffFile f(true);
    TiffIfd ifd0{ifd0_entries(1), 2};
    ifd0.entries.push_back(ifds(kSubIfds, {1}));
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, big));
    f.add_ifd(jpeg_ifd(f, thumb));
    cases.push_back({"NEF-like SubIFD", "a.nef", f.bytes()});
  }
  {
    TiffFile f(false, 42, {'C', 'R', 2, 0, 0, 0, 0, 0});
    const std::uint32_t strip = f.add(big);
    f.add_ifd({{num(256, 1600, 3), num(257, 1066, 3), num(kCompression, 6, 3), num(kStripOffsets, strip),
                num(kStripByteCounts, std::uint32_t(big.size()))},
               1});
    f.add_ifd(jpeg_ifd(f, thumb));
    cases.push_back({"CR2-like IFD0 strip", "b.cr2", f.bytes()});
  }
  {
    TiffFile f(false);
    TiffIfd ifd0 = jpeg_ifd(f, big, 1);
    f.add_ifd(ifd0);
    f.add_ifd(jpeg_ifd(f, thumb));
    cases.push_back({"ARW-like IFD0 preview", "c.arw", f.bytes()});
  }
  {
    TiffFile f(false, 0x55);
    TiffIfd ifd0{ifd0_entries(1)};
    ifd0.entries.insert(ifd0.entries.begin(), {0x002E, 7, {}, {}, big, {}});
    f.add_ifd(ifd0);
    cases.push_back({"RW2-like inline JPEG", "d.rw2", f.bytes()});
  }
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / c.name;
    test::write_bytes(path, c.file);
    auto native = read_raw_preview(path, UINT32_MAX);
    ASSERT_TRUE(native.ok()) << native.error().message();
    const std::string picked(native->jpeg.begin(), native->jpeg.end());
    bool matched = false;
    for (const char* tag : {"-JpgFromRaw", "-PreviewImage", "-OtherImage", "-ThumbnailImage"}) {
      const auto run = test::run_tool({"exiftool", "-b", tag, "--", path.string()});
      if (run.status == 0 && run.out == picked) matched = true;
    }
    EXPECT_TRUE(matched) << "no ExifTool tag gives the picked preview; ExifTool reads:\n"
                         << test::run_tool({"exiftool", "-a", "-G1", "-s", "--", path.string()}).out;
  }
}

}  // namespace
}  // namespace tvl::imaging
