// The one EXIF reader: repeated entries, empty values and damaged blocks,
// read the same way by the decoders' probe and by the reader itself.
#include "imaging/exif_reader.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/exif_probe.h"
#include "processing/scan_fixtures.h"

namespace tvl::imaging {
namespace {

using test::TempDir;
using tvl::test::build_tiff;
using tvl::test::TiffEntry;

// The span does not own the bytes, so the string has to stay alive while the span is read.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Rewrites the value offset of IFD0 entry `index` of a little-endian block.
std::string with_offset(std::string tiff, std::size_t index, std::uint32_t offset) {
  // Skips the 8-byte header, the 2-byte entry count and `index` entries of 12 bytes, then the tag,
  // type and count (8 bytes) of the entry itself. Index 0 gives 18, index 1 gives 30. It holds
  // only while IFD0 starts right after the header.
  const std::size_t at = 8 + 2 + index * 12 + 8;
  for (int i = 0; i < 4; ++i) tiff[at + i] = static_cast<char>(offset >> (8 * i));
  return tiff;
}

TEST(ExifReader, CasesTheProbeAndTheReaderAgreeOn) {
  const auto short_of = [](std::uint16_t v) { return tvl::test::le16(v); };
  struct Case {
    const char* label;
    std::string tiff;
    std::optional<Orientation> orientation;
    bool complete;
  };
  // The damaged cases must report `complete` as false and still give the orientation. A 40-byte
  // value cannot fit in an entry's 4 bytes, so it is reached by an offset that can be moved past
  // the end. The last block is cut to 38 bytes: header, count, two entries and the next-IFD
  // offset, which leaves the Exif IFD outside.
  const Case cases[] = {
      {"two Orientation entries: the first counts",
       build_tiff(true, {{274, 3, 1, short_of(6)}, {274, 3, 1, short_of(8)}}, {}), 6, true},
      {"entries with a count of 0 hold nothing",
       build_tiff(true, {{0x0000, 1, 0, ""}, {0x8825, 4, 0, ""}, {274, 3, 1, short_of(3)}}, {{0xA430, 2, 0, ""}}), 3,
       true},
      {"a value past the end leaves the rest readable",
       with_offset(build_tiff(true, {{270, 2, 40, std::string(40, 'x')}, {274, 3, 1, short_of(5)}}, {}), 0, 0x7FFFFFF0),
       5, false},
      {"an Exif IFD past the end keeps IFD0",
       build_tiff(true, {{274, 3, 1, short_of(7)}}, {{36867, 2, 20, std::string(20, '1')}}).substr(0, 8 + 2 + 24 + 4),
       7, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = read_exif_tiff(bytes_of(c.tiff));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->complete, c.complete);
    EXPECT_EQ(orientation_of(*read), c.orientation);
    const auto jpeg = tvl::test::minimal_jpeg(tvl::test::exif_segment(c.tiff));
    test::write_bytes(dir / "p.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
    // The probe returns a plain number, with 1 standing for no orientation, while the reader
    // returns an optional; `value_or(1)` bridges the two.
    EXPECT_EQ(exif_orientation(dir / "p.jpg"), c.orientation.value_or(1));
    auto whole = read_exif_bytes(bytes_of(jpeg));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(orientation_of(*whole), c.orientation);
  }
}

TEST(ExifReader, EmptyValuesAreKeptAsFieldsWithoutBytes) {
  const auto tiff = build_tiff(true, {{0x0000, 1, 0, ""}, {274, 3, 1, tvl::test::le16(6)}}, {});
  auto read = read_exif_tiff(bytes_of(tiff));
  ASSERT_TRUE(read.ok());
  // A count of 0 still yields a field, so finding a tag does not mean that it has a value. Callers
  // must handle an empty `unsigned_value()`.
  const ExifField* empty = read->find(0x0000);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->raw.empty());
  EXPECT_EQ(empty->unsigned_value(), std::nullopt);
  EXPECT_TRUE(empty->strings().empty());
  // Only the wanted tags are kept.
  const std::uint16_t wanted[] = {274};
  // The filter leaves out the empty 0x0000 entry that the unfiltered read kept, so one field
  // remains.
  auto only = read_exif_tiff(bytes_of(tiff), wanted);
  ASSERT_TRUE(only.ok());
  ASSERT_EQ(only->fields.size(), 1u);
  EXPECT_EQ(only->fields[0].tag, 274);
}

TEST(ExifReader, PixelDimensionsComeFromTheExifIfdOnly) {
  // Low byte first, to match the little-endian blocks: 4000 is 0x0FA0 and becomes A0 0F 00 00.
  const auto long_of = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto in_exif =
      read_exif_tiff(bytes_of(build_tiff(true, {}, {{0xA002, 4, 1, long_of(4000)}, {0xA003, 4, 1, long_of(3000)}})));
  ASSERT_TRUE(in_exif.ok());
  EXPECT_EQ(pixel_dimensions_of(*in_exif), std::make_pair(4000u, 3000u));
  // The same two entries placed in IFD0 must be ignored, so the lookup has to check the directory
  // as well as the tag.
  auto in_ifd0 =
      read_exif_tiff(bytes_of(build_tiff(true, {{0xA002, 4, 1, long_of(4000)}, {0xA003, 4, 1, long_of(3000)}}, {})));
  ASSERT_TRUE(in_ifd0.ok());
  EXPECT_EQ(pixel_dimensions_of(*in_ifd0), std::nullopt);
}

}  // namespace
}  // namespace tvl::imaging
