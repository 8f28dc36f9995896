// EXIF orientation: reading the tag from real containers and byte-written
// blocks, turning pixels, and upright loading compared with ImageMagick.
#include "imaging/orientation.h"

#include <gtest/gtest.h>

#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/exif_probe.h"
#include "imaging/pixel_ops.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

// Writes a pattern as plain.ppm, has ImageMagick turn it into plain.jpg at quality 100 and returns
// that file's bytes; both files stay in dir, and a second call overwrites them. The exit status is
// checked with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::vector<std::uint8_t> plain_jpeg(TempDir& dir, std::uint32_t w, std::uint32_t h) {
  test::write_bytes(dir / "plain.ppm", test::encode_ppm(test::pattern_rgb(w, h)));
  EXPECT_EQ(
      test::run_tool({"convert", (dir / "plain.ppm").string(), "-quality", "100", (dir / "plain.jpg").string()}).status,
      0);
  return test::read_bytes(dir / "plain.jpg");
}

TEST(Orientation, ApplyTurnsEveryLayoutByEachCode) {
  // Samples numbered in row order make each expected list readable as a map of where a sample came
  // from: the top row is 0 1 2, the bottom row 3 4 5.
  DecodedImage src = DecodedImage::zeroed(3, 2, PixelLayout::L16);
  for (std::uint16_t i = 0; i < 6; ++i) src.u16()[i] = i;
  struct Case {
    Orientation code;
    std::uint32_t w, h;
    std::vector<std::uint16_t> expected;
  };
  // Codes 5 to 8 swap the sides, so 3x2 becomes 2x3. Code 6 is a quarter turn clockwise: the left
  // column read from the bottom, 3 then 0, becomes the top row, giving 3 0, 4 1, 5 2. Codes 0 and
  // 9 lie outside the EXIF range of 1 to 8 and must leave the picture as it is.
  const Case cases[] = {
      {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
      {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
      {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}}, {0, 3, 2, {0, 1, 2, 3, 4, 5}},
      {9, 3, 2, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const DecodedImage out = apply_orientation(src, c.code);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.layout, PixelLayout::L16);
    EXPECT_EQ(out.u16(), c.expected);
  }
  // Whole pixels move together in wider layouts.
  DecodedImage rgba = DecodedImage::zeroed(2, 1, PixelLayout::Rgba32F);
  // The left pixel holds 0 to 3 and the right one 4 to 7. Code 6 stands this single row up with
  // the left pixel on top, so the sides swap while the buffer keeps its order; moving single
  // floats instead of whole pixels would mix the two.
  for (int i = 0; i < 8; ++i) rgba.f32()[static_cast<std::size_t>(i)] = static_cast<float>(i);
  const DecodedImage turned = apply_orientation(rgba, 6);
  EXPECT_EQ(turned.width, 1u);
  EXPECT_EQ(turned.height, 2u);
  EXPECT_EQ(turned.f32(), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Orientation, ReadsTheTagHoweverItIsStored) {
  using test::ExifFields;
  using test::TagType;
  struct Case {
    const char* label;
    ExifFields desc;
    Orientation expected;
  };
  // In the "no tag" case the block still carries a width and a height, so the default of 1 comes
  // from the absent tag and not from an absent block. The reader hands on a 9 unchanged; it is
  // apply_orientation that treats such a code as no turn.
  const Case cases[] = {
      {"short", {false, 6, TagType::Short, 1, {}, {}}, 6},
      {"long", {false, 6, TagType::Long, 1, {}, {}}, 6},
      {"byte", {false, 6, TagType::Byte, 1, {}, {}}, 6},
      {"big-endian short", {true, 8, TagType::Short, 1, {}, {}}, 8},
      {"ascii gives 1", {false, '6', TagType::Ascii, 1, {}, {}}, 1},
      {"empty value gives 1", {false, 6, TagType::Short, 0, {}, {}}, 1},
      {"no tag gives 1", {false, {}, TagType::Short, 1, 100, 50}, 1},
      {"nine is kept", {false, 9, TagType::Short, 1, {}, {}}, 9},
  };
  TempDir dir;
  const auto jpeg = plain_jpeg(dir, 8, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_bytes(dir / "o.jpg", test::with_exif(jpeg, c.desc));
    EXPECT_EQ(exif_orientation(dir / "o.jpg"), c.expected);
  }
  test::write_bytes(dir / "dims.jpg", test::with_exif(jpeg, {false, 6, TagType::Short, 1, 4000, 3000}));
  EXPECT_EQ(exif_pixel_dimensions(dir / "dims.jpg"), std::make_pair(4000u, 3000u));
  // With only a width stored there is no pair to return, so the answer is empty and not a size
  // with a zero in it.
  test::write_bytes(dir / "half.jpg", test::with_exif(jpeg, {false, 6, TagType::Short, 1, 4000, {}}));
  EXPECT_FALSE(exif_pixel_dimensions(dir / "half.jpg").has_value());
  // A file that does not exist reads as upright, so a caller gets a usable code without handling
  // an error.
  EXPECT_EQ(exif_orientation(dir / "missing.jpg"), 1u);
}

TEST(Orientation, ReadsTheTagFromEveryContainerExifToolWrites) {
  if (!test::have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  test::write_bytes(dir / "p.ppm", test::encode_ppm(test::pattern_rgb(8, 6)));
  // convert picks the container from the file extension. Code 7 differs from the fallback of 1, so
  // a container whose tag is not found fails the check.
  for (const char* name : {"c.jpg", "c.png", "c.webp", "c.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(test::run_tool({"convert", (dir / "p.ppm").string(), (dir / name).string()}).status, 0);
    // With -n exiftool takes the 7 as the raw tag value instead of as a description to look up,
    // and -overwrite_original keeps it from leaving a backup copy beside the file.
    ASSERT_EQ(
        test::run_tool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=7", (dir / name).string()}).status,
        0);
    EXPECT_EQ(exif_orientation(dir / name), 7u);
  }
}

TEST(Orientation, JpegsOfEveryCodeDecodeUprightLikeImageMagick) {
  TempDir dir;
  // Unequal sides make a missing swap visible in the size alone.
  const auto jpeg = plain_jpeg(dir, 48, 32);
  for (Orientation code = 1; code <= 8; ++code) {
    SCOPED_TRACE(code);
    const auto path = dir / ("o" + std::to_string(code) + ".jpg");
    // The compressed picture is the same for all eight files; only the tag differs.
    test::write_bytes(path, test::with_exif(jpeg, {false, code, test::TagType::Short, 1, {}, {}}));
    const auto ref_path = dir / ("ref" + std::to_string(code) + ".ppm");
    ASSERT_EQ(test::run_tool({"convert", path.string(), "-auto-orient", ref_path.string()}).status, 0);
    auto reference = decode_by_extension(ref_path, kMaxDecodeBytes);
    ASSERT_TRUE(reference.ok());

    auto upright = open_oriented(path);
    ASSERT_TRUE(upright.ok()) << upright.error().message();
    EXPECT_EQ(upright->width, code >= 5 ? 32u : 48u);
    EXPECT_EQ(upright->height, code >= 5 ? 48u : 32u);
    // A difference of up to 2 per sample leaves room for two JPEG decodes that round differently,
    // while a wrong turn of the pattern would miss by far more.
    EXPECT_LE(test::max_difference(*upright, *reference), 2);

    // decode_any does not apply the tag: the size stays 48x32 even for codes 5 to 8, where
    // open_oriented gives 32x48.
    auto stored = decode_any(path);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->width, 48u);
    EXPECT_EQ(stored->height, 32u);
  }
}

}  // namespace
}  // namespace tvl::imaging

namespace tvl::imaging {
namespace {

// A part of a photo decoded on its own is the same part of the whole
// upright decode at the same DCT scale, for every orientation, subsampling
// and scale, wherever the part falls (block edges or not, at the picture's
// edges), and its place is told in the upright picture at that scale. A
// picture that is not a JPEG is cut from its whole decode.
TEST(Orientation, APartDecodedOnItsOwnIsThatPartOfTheWholeUprightPicture) {
  test::TempDir dir;
  // Neither 203 nor 131 is a multiple of 8 or 16, so the last blocks are partly filled on both
  // sides, and mirroring moves those partial blocks to the front. Noise makes neighbouring pixels
  // differ, so a part placed one pixel off cannot pass as equal.
  const DecodedImage rgb = test::noisy_rgb(203, 131, 7);
  struct Part {
    const char* label;
    PixelRect region;  // in upright pixels of the whole photo
  };
  // Turned by codes 5 to 8 the photo is 131x203, and the first two regions fit inside either
  // shape. The last one runs past the edges in both and has to be clipped, not refused.
  const Part parts[] = {
      {"inside, off the block edges", {37, 21, 101, 77}},
      {"at the top left corner", {0, 0, 40, 30}},
      {"to the bottom right corner", {90, 60, 500, 500}},
  };
  const std::vector<std::vector<std::string>> encodings = {{"-sample", "2x2"},
                                                           {"-sample", "1x1"},
                                                           {"-sample", "2x1"},
                                                           {"-sample", "2x2", "-progressive"},
                                                           {"-sample", "2x2", "-restart", "1"}};
  for (const auto& flags : encodings) {
    std::vector<std::string> args = {"-quality", "92"};
    args.insert(args.end(), flags.begin(), flags.end());
    const auto jpeg = test::cjpeg(dir, rgb, args);
    std::string sampling;
    for (const auto& f : flags) sampling += f + " ";
    for (std::uint32_t code = 1; code <= 8; ++code) {
      const auto path = dir / ("o" + std::to_string(code) + ".jpg");
      test::write_bytes(path, test::with_exif(jpeg, {false, code, test::TagType::Short, 1, {}, {}}));
      // 0 asks for the full size. For 100 the decode runs at 4/8, which makes the long side 102;
      // at 2/8 it would be 51, below the edge asked for.
      for (const std::uint32_t long_edge : {0u, 100u}) {
        auto whole = open_oriented_reduced(path, long_edge, JpegScales::Fast);
        ASSERT_TRUE(whole.ok()) << whole.error().full();
        for (const Part& part : parts) {
          SCOPED_TRACE(sampling + ", orientation " + std::to_string(code) + ", long edge " + std::to_string(long_edge) +
                       ", " + part.label);
          auto got = open_oriented_region(path, long_edge, JpegScales::Fast, part.region);
          ASSERT_TRUE(got.ok()) << got.error().full();
          // The scaled size describes the whole upright picture, not the part, so a caller can
          // place the part within it.
          EXPECT_EQ(got->scaled_width, whole->image.width);
          EXPECT_EQ(got->scaled_height, whole->image.height);
          // The part covers the region asked for, at the scale (4/8 for a
          // longer side of 100), to a pixel: a picture of odd size mirrored
          // puts its half pixel first.
          const double s = long_edge == 0 ? 1.0 : 0.5;
          // For the first region at half scale, left may be at most 37 * 0.5 + 1 = 19.5 and the
          // right end must reach 101 * 0.5 - 1 = 49.5. For the region that ends at 500 the
          // picture's own size is the smaller bound, so that part must reach the edge.
          EXPECT_LE(got->left, part.region.left * s + 1);
          EXPECT_LE(got->top, part.region.top * s + 1);
          EXPECT_GE(got->left + got->image.width, std::min<double>(part.region.right * s - 1, whole->image.width));
          EXPECT_GE(got->top + got->image.height, std::min<double>(part.region.bottom * s - 1, whole->image.height));
          // The part may cover more than was asked for, so the whole picture is cut at the place
          // the part itself reports. A wrong left or top therefore shows up as differing pixels.
          auto expected =
              crop(whole->image, {got->left, got->top, got->left + got->image.width, got->top + got->image.height});
          ASSERT_TRUE(expected.ok());
          ASSERT_EQ(got->image.width, expected->width);
          ASSERT_EQ(got->image.height, expected->height);
          // No tolerance here: both sides come from the same file at the same scale, so even one
          // level of difference in a sample means the part was decoded or placed differently.
          EXPECT_EQ(test::max_difference(got->image, *expected), 0);
        }
      }
    }
  }
  // Not a JPEG: cut from the whole picture.
  const auto png = dir / "p.png";
  test::write_bytes(dir / "p.ppm", test::encode_ppm(rgb));
  ASSERT_EQ(test::run_tool({"convert", (dir / "p.ppm").string(), png.string()}).status, 0);
  // Right and bottom are exclusive: 10 to 30 by 20 to 50 gives a part of 20x30 at 10, 20.
  auto part = open_oriented_region(png, 0, JpegScales::Fast, {10, 20, 30, 50});
  ASSERT_TRUE(part.ok()) << part.error().full();
  EXPECT_EQ(std::make_pair(part->image.width, part->image.height), std::make_pair(20u, 30u));
  EXPECT_EQ(std::make_pair(part->left, part->top), std::make_pair(10u, 20u));
  // This region starts beyond the 203x131 picture and holds none of its pixels, which is an error
  // and not an empty image.
  auto nothing = open_oriented_region(png, 0, JpegScales::Fast, {300, 300, 400, 400});
  EXPECT_FALSE(nothing.ok());
}

}  // namespace
}  // namespace tvl::imaging
