// ICC profile reading, the sharpness label and atomic cache writes.
#include "imaging/preview_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "psd_writer.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

// Builds one APP2 segment. The big-endian length counts its own two bytes, the 14-byte ICC header
// and the data, but not the FF E2 marker: 20 data bytes give 36. Data may be at most 65519 bytes,
// or the 16-bit length wraps.
std::vector<std::uint8_t> app2_icc(std::uint8_t sequence, const std::vector<std::uint8_t>& data) {
  const std::size_t length = 2 + 14 + data.size();
  std::vector<std::uint8_t> seg = {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length)};
  const char* tag = "ICC_PROFILE";
  // Copies the 11 letters only; the zero pushed next is the terminator that belongs to the tag.
  seg.insert(seg.end(), tag, tag + 11);
  seg.push_back(0);
  seg.push_back(sequence);
  // The total is fixed at three, the number of chunks the joining test writes.
  seg.push_back(3);
  seg.insert(seg.end(), data.begin(), data.end());
  return seg;
}

// An APP15 segment that a reader has to step over by its length. The payload may be at most 65533
// bytes, since the length field adds its own two.
std::vector<std::uint8_t> filler_segment(std::size_t payload) {
  std::vector<std::uint8_t> seg = {0xFF, 0xEF, static_cast<std::uint8_t>((payload + 2) >> 8),
                                   static_cast<std::uint8_t>(payload + 2)};
  seg.insert(seg.end(), payload, 0x55);
  return seg;
}

// Makes a real JPEG with ImageMagick's convert and leaves p.ppm and p.jpg in the caller's
// directory. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
std::vector<std::uint8_t> plain_jpeg(TempDir& dir) {
  test::write_bytes(dir / "p.ppm", test::encode_ppm(test::pattern_rgb(16, 16)));
  EXPECT_EQ(test::run_tool({"convert", (dir / "p.ppm").string(), (dir / "p.jpg").string()}).status, 0);
  return test::read_bytes(dir / "p.jpg");
}

// Takes the JPEG by value, so one source image serves several cases. It must hold at least the two
// SOI bytes.
std::vector<std::uint8_t> insert_after_soi(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& segs) {
  jpeg.insert(jpeg.begin() + 2, segs.begin(), segs.end());
  return jpeg;
}

// Fills in just the colour space at byte 16 and the "acsp" signature at byte 36. The last byte is
// set to 42 so that a profile returned with its tail lost or zeroed fails the comparison.
std::vector<std::uint8_t> rgb_profile(const char space[5]) {
  std::vector<std::uint8_t> icc(200, 0);
  std::memcpy(icc.data() + 16, space, 4);
  std::memcpy(icc.data() + 36, "acsp", 4);
  icc[199] = 42;
  return icc;
}

TEST(IccProfile, JpegChunksAreJoinedBySequence) {
  TempDir dir;
  const auto jpeg = plain_jpeg(dir);
  const std::vector<std::uint8_t> a(20, 'a'), b(20, 'b'), c(5, 'c');
  // The file order is 2, 1, 3, so joining chunks in the order they are found would give b, a, c
  // and fail.
  std::vector<std::uint8_t> segs = app2_icc(2, b);
  for (const auto& s : {app2_icc(1, a), app2_icc(3, c)}) segs.insert(segs.end(), s.begin(), s.end());
  test::write_bytes(dir / "icc.jpg", insert_after_soi(jpeg, segs));
  const auto profile = read_icc_profile(dir / "icc.jpg");
  ASSERT_TRUE(profile.has_value());
  std::vector<std::uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(*profile, expected);
  // The labelled file still decodes.
  EXPECT_TRUE(decode_by_extension(dir / "icc.jpg", kMaxDecodeBytes).ok());
}

TEST(IccProfile, JpegCasesWithoutAProfile) {
  TempDir dir;
  const auto jpeg = plain_jpeg(dir);
  const auto chunk = app2_icc(1, std::vector<std::uint8_t>(30, 'x'));
  // Past the first MiB: sixteen 65533-byte fillers come first.
  std::vector<std::uint8_t> far;
  // Each filler takes 65,535 bytes in the file. After the SOI, sixteen of them end 14 bytes short
  // of one MiB, so the seventeenth is what carries the chunk over the line.
  for (int i = 0; i < 17; ++i) {
    const auto f = filler_segment(65531);
    far.insert(far.end(), f.begin(), f.end());
  }
  far.insert(far.end(), chunk.begin(), chunk.end());
  // After the scan: just before EOI.
  std::vector<std::uint8_t> late = jpeg;
  // The last two bytes of the JPEG are its EOI marker, so the chunk lands between the scan data
  // and the end.
  late.insert(late.end() - 2, chunk.begin(), chunk.end());
  // A payload of exactly 14 bytes holds no data and is not a chunk.
  auto tiny = app2_icc(1, {});
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"no chunk", jpeg},
      {"past the first MiB", insert_after_soi(jpeg, far)},
      {"after SOS", late},
      {"empty chunk", insert_after_soi(jpeg, tiny)},
      {"not a JPEG", {0x89, 'P', 'N', 'G'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_bytes(dir / "n.jpg", c.bytes);
    EXPECT_FALSE(read_icc_profile(dir / "n.jpg").has_value());
  }
  // A file that cannot be opened gives no profile, the same answer as a file without one.
  EXPECT_FALSE(read_icc_profile(dir / "missing.jpg").has_value());
}

TEST(IccProfile, PsdOnlyForRgbFilesWithAnRgbProfile) {
  std::vector<std::uint8_t> short_profile = rgb_profile("RGB ");
  // One byte less than the 128-byte ICC header. The colour space and signature are still in place,
  // so the length alone must cause the refusal.
  short_profile.resize(127);
  struct Case {
    const char* label;
    std::uint16_t mode;
    std::vector<std::uint8_t> profile;
    bool found;
  };
  const Case cases[] = {
      {"rgb", 3, rgb_profile("RGB "), true},        {"cmyk file", 4, rgb_profile("RGB "), false},
      {"grey file", 1, rgb_profile("RGB "), false}, {"cmyk profile", 3, rgb_profile("CMYK"), false},
      {"too short", 3, short_profile, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::PsdDescription desc;
    desc.mode = c.mode;
    desc.channels.assign(c.mode == 1 ? 1 : (c.mode == 4 ? 4 : 3), std::vector<std::uint16_t>{0});
    // An unrelated block with a name and an odd data length comes first, so the reader has to skip
    // it, padding included, to reach the profile.
    desc.resources = test::resource_block(1005, {'x', 'y', 'z'}, {1, 2, 3});
    const auto icc_block = test::resource_block(1039, {}, c.profile);
    desc.resources.insert(desc.resources.end(), icc_block.begin(), icc_block.end());
    // The name ends in .psb while the psb flag stays false, so the header carries version 1 and
    // its narrower length fields; the reader cannot take the format from the extension.
    test::write_bytes(dir / "p.psb", test::write_psd(desc));
    const auto profile = read_icc_profile(dir / "p.psb");
    ASSERT_EQ(profile.has_value(), c.found);
    if (profile) {
      EXPECT_EQ(*profile, c.profile);
    }
  }
}

TEST(SharpMarker, InsertedAfterSoiOnlyIntoJpegs) {
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  insert_sharp_marker(jpeg);
  // A second call adds a second marker: the function does not look for one already there.
  insert_sharp_marker(jpeg);
  std::vector<std::uint8_t> expected = {0xFF, 0xD8};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), std::begin(kSharpMarker), std::end(kSharpMarker));
  expected.insert(expected.end(), {0xFF, 0xD9});
  EXPECT_EQ(jpeg, expected);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
  insert_sharp_marker(png);
  EXPECT_EQ(png, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  // A single byte is too short to test for SOI and must come back untouched.
  std::vector<std::uint8_t> one = {0xFF};
  insert_sharp_marker(one);
  EXPECT_EQ(one.size(), 1u);
}

}  // namespace
}  // namespace tvl::imaging
