// HEIC/HEIF through libheif on files written by heif-enc.
#include <gtest/gtest.h>

#include "exif/embedded_preview.h"
#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/heif/heif_decode.h"

namespace tvl::imaging {

using exif::decode_embedded_preview;
using exif::open_for_render;
using exif::raw_orientation;
namespace {

using test::TempDir;

// A HEIC made by heif-enc from a JPEG whose EXIF carries `orientation` and,
// when given, the EXIF pixel dimensions.
std::filesystem::path make_heic(TempDir& dir, const std::string& name, std::uint32_t w, std::uint32_t h,
                                int orientation, std::optional<std::pair<int, int>> dims) {
  const auto ppm = dir / (name + ".ppm");
  const auto jpg = dir / (name + ".jpg");
  // The picture goes from PPM to JPEG, gets its tags there, and only then becomes a HEIC, so that
  // heif-enc finds the EXIF in its input. Failures are reported with EXPECT, since ASSERT cannot
  // be used in a function that returns a value.
  test::write_bytes(ppm, test::encode_ppm(test::pattern_rgb(w, h)));
  EXPECT_EQ(test::run_tool({"convert", ppm.string(), "-quality", "95", jpg.string()}).status, 0);
  // With -n exiftool takes the orientation as its number instead of as a description.
  std::vector<std::string> tags = {"exiftool", "-q", "-overwrite_original", "-n",
                                   "-Orientation=" + std::to_string(orientation)};
  // Without dims no size tags are written by this step, which the orientation cases below rely on.
  if (dims) {
    tags.push_back("-ExifImageWidth=" + std::to_string(dims->first));
    tags.push_back("-ExifImageHeight=" + std::to_string(dims->second));
  }
  tags.push_back(jpg.string());
  EXPECT_EQ(test::run_tool(tags).status, 0);
  const auto heic = dir / (name + ".heic");
  EXPECT_EQ(test::run_tool({"heif-enc", "-q", "90", "-o", heic.string(), jpg.string()}).status, 0);
  return heic;
}

// Each call starts processes to look the tools up; the tests that encode a HEIC ask this first and
// skip when one is absent.
bool have_tools() { return test::have_tool("heif-enc") && test::have_tool("exiftool"); }

TEST(Heif, DecodesWhatHeifEncWrites) {
  if (!have_tools()) GTEST_SKIP() << "heif-enc or exiftool missing";
  TempDir dir;
  // Orientation 1 means no turn, so the decoded size must be the encoded one.
  const auto heic = make_heic(dir, "a", 64, 48, 1, std::nullopt);
  auto image = decode_any(heic);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->layout, PixelLayout::Rgb8);
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->height, 48u);
  // ImageMagick reads HEIC through the same library (with its own colour
  // conversion): the pixels agree closely.
  ASSERT_EQ(test::run_tool({"convert", heic.string(), (dir / "ref.ppm").string()}).status, 0);
  auto reference = decode_any(dir / "ref.ppm");
  ASSERT_TRUE(reference.ok());
  // The allowance of 16 per sample covers the differing conversions. Unequal sizes would give 1000
  // and fail here as well.
  EXPECT_LE(test::max_difference(*image, *reference), 16);
  // The same file named .heif goes the same way.
  std::filesystem::copy_file(heic, dir / "a.HEIF");
  EXPECT_TRUE(decode_any(dir / "a.HEIF").ok());
}

// The size tags decide: when they match the decoded 64 × 48, the pixels have not been turned yet
// and the orientation still applies; when they are absent or read 48 × 64, the pixels are left
// alone. A quarter turn shows as 48 × 64 in the output size.
TEST(Heif, ExifOnlyOrientationIsAppliedWhenPixelsKeepTheStoredSize) {
  if (!have_tools()) GTEST_SKIP() << "heif-enc or exiftool missing";
  struct Case {
    const char* label;
    std::uint32_t w, h;
    int orientation;
    std::optional<std::pair<int, int>> dims;
    std::uint32_t out_w, out_h;
  };
  const Case cases[] = {
      {"6 with matching dims is rotated", 64, 48, 6, std::pair{64, 48}, 48, 64},
      {"8 with matching dims is rotated", 64, 48, 8, std::pair{64, 48}, 48, 64},
      {"6 without dims is left", 64, 48, 6, std::nullopt, 64, 48},
      {"6 with other dims is left", 64, 48, 6, std::pair{48, 64}, 64, 48},
      {"3 is used as decoded", 64, 48, 3, std::pair{64, 48}, 64, 48},
      {"square is never rotated", 48, 48, 6, std::pair{48, 48}, 48, 48},
  };
  TempDir dir;
  // Gives each case its own file names in the shared folder: o0, o1 and so on.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto heic = make_heic(dir, "o" + std::to_string(n++), c.w, c.h, c.orientation, c.dims);
    auto image = open_oriented(heic);
    ASSERT_TRUE(image.ok()) << image.error().message();
    EXPECT_EQ(image->width, c.out_w);
    EXPECT_EQ(image->height, c.out_h);
  }
  // open_oriented does not turn a HEIC a second time.
  const auto turned = make_heic(dir, "t", 64, 48, 6, std::pair{64, 48});
  // decode_any already turns this file, so equal samples from both calls show that open_oriented
  // adds no turn of its own. Comparing the samples also catches a half turn, which would keep the
  // size.
  auto once = decode_any(turned);
  auto upright = open_oriented(turned);
  ASSERT_TRUE(once.ok() && upright.ok());
  EXPECT_EQ(once->u8(), upright->u8());
}

// Three kinds of broken input must all give the damaged-file message, with the path first. Each
// one is made from bytes in memory and written under the same name, one after the other.
TEST(Heif, FailuresCarryTheMarker) {
  if (!have_tools()) GTEST_SKIP() << "heif-enc or exiftool missing";
  TempDir dir;
  const auto good = test::read_bytes(make_heic(dir, "g", 64, 48, 1, std::nullopt));
  auto cut = good;
  // Keeps the first two thirds, so the file still begins like a HEIC but its end is gone.
  cut.resize(good.size() * 2 / 3);
  // The decoder configuration box emptied of its parameter sets.
  auto no_config = good;
  // The box is found by its four-letter type in the raw bytes, without parsing the file.
  const std::string hvcc = "hvcC";
  auto at = std::search(no_config.begin(), no_config.end(), hvcc.begin(), hvcc.end());
  ASSERT_NE(at, no_config.end());
  // The type itself stays, so the box can still be found; up to 56 bytes behind it become zero.
  // The min stops the fill at the end of the file.
  std::fill(at + 4, std::min(at + 60, no_config.end()), std::uint8_t{0});
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"not a HEIF file", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated", cut},
      {"no decoder configuration", no_config},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir / "bad.heic";
    test::write_bytes(path, c.bytes);
    auto image = decode_any(path);
    ASSERT_FALSE(image.ok());
    // rfind with position 0 can match only at the very start, so the result 0 below means that the
    // message begins with this text.
    const std::string& message = image.error().message();
    // A broken file is not a missing codec: no marker, no package advice.
    EXPECT_EQ(message.rfind(path.string() + ": the HEIC file is damaged or cut short (libheif: ", 0), 0u) << message;
    EXPECT_EQ(message.find("heic-codec-missing"), std::string::npos) << message;
    EXPECT_EQ(message.find("install"), std::string::npos) << message;
  }
}

TEST(Heif, OversizedImagesFailBeforeDecoding) {
  if (!have_tools()) GTEST_SKIP() << "heif-enc or exiftool missing";
  TempDir dir;
  const auto good = test::read_bytes(make_heic(dir, "g", 64, 48, 1, std::nullopt));
  // The first size has one very long side but only about 1.9 million pixels; the second has 1.6
  // billion pixels. Each must be refused for its size alone.
  for (auto [w, h] : {std::pair{40001u, 48u}, std::pair{40000u, 40000u}}) {
    SCOPED_TRACE(w);
    auto bytes = good;
    // Every image-size property claims the new size.
    const std::string ispe = "ispe";
    // The search resumes one byte after each hit, so every occurrence is changed. If one kept the
    // old size, the file would contradict itself.
    for (auto it = std::search(bytes.begin(), bytes.end(), ispe.begin(), ispe.end()); it != bytes.end();
         it = std::search(it + 1, bytes.end(), ispe.begin(), ispe.end())) {
      // Skips the four letters of the type and the four bytes of version and flags; width and
      // height follow, four bytes each.
      const std::size_t at = static_cast<std::size_t>(it - bytes.begin()) + 8;
      for (int i = 0; i < 4; ++i) {
        // Big-endian, as HEIF stores its numbers: 40000 becomes 00 00 9C 40.
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        bytes[at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
      }
    }
    test::write_bytes(dir / "big.heic", bytes);
    // The coded picture is still 64 × 48, so only the claimed size can lead to the "decode limit"
    // message expected here.
    auto image = decode_any(dir / "big.heic");
    ASSERT_FALSE(image.ok());
    EXPECT_NE(image.error().message().find("decode limit"), std::string::npos) << image.error().message();
    EXPECT_EQ(image.error().message().find("heic-codec-missing"), std::string::npos);
  }
}

// Calls the message function directly, so it needs neither the tools nor a HEIC file. A missing
// decoder puts the marker ahead of the path and adds install advice; a failed decode starts with
// the path and gives the step, the code as eight hex digits and the library's text.
TEST(Heif, CodecErrorTexts) {
  EXPECT_EQ(wic::codec_error("/p/a.heic", "open", wic::CodecFailure::MissingDecoder, 0, ""),
            "heic-codec-missing: /p/a.heic: libheif has no HEIC decoder installed. To see HEIC photos, install "
            "\"libheif1\" and \"libde265-0\" from the Debian archive.");
  EXPECT_EQ(wic::codec_error("/p/a.heic", "decode", wic::CodecFailure::DecodeFailed, 0x00070003, "Bad data"),
            "/p/a.heic: the HEIC file is damaged or cut short (libheif: decode: 0x00070003 Bad data)");
}

TEST(Heif, RenderingAHeicIsUpright) {
  if (!have_tools()) GTEST_SKIP() << "heif-enc or exiftool missing";
  TempDir dir;
  // The tag says 6 but no size tags are added, the case in which the pixels are left as decoded.
  const auto heic = make_heic(dir, "r", 64, 48, 6, std::nullopt);
  auto source = open_for_render(heic, std::nullopt, 0);
  ASSERT_TRUE(source.ok()) << source.error().message();
  // Both ways of opening must report the picture as upright with orientation 1; passing on the 6
  // from the EXIF would tell a caller to turn it once more.
  EXPECT_TRUE(source->upright);
  EXPECT_EQ(source->image.orientation, 1u);
  auto preview = decode_embedded_preview(heic, std::nullopt);
  ASSERT_TRUE(preview.ok());
  EXPECT_EQ(preview->orientation, 1u);
}

}  // namespace
}  // namespace tvl::imaging
