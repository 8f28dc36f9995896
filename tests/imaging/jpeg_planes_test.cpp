// A 4:2:0 JPEG taken plane by plane: only such files are taken, the planes
// encode to a file with encode_jpeg's tables and sampling that decodes at
// least as close to the source as the round trip through RGB does, and they
// turn and scale as the RGB picture does.
#include "imaging/jpeg_planes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/jpeg_encode.h"
#include "imaging/preview_files.h"
#include "imaging/resize.h"
#include "libjpeg_reader.h"

namespace tvl::imaging {
namespace {

using test::cjpeg;
using test::mean_difference;
using test::pattern_rgb;
using test::TempDir;

DecodedImage decode(const std::vector<std::uint8_t>& bytes) {
  auto image = decode_as(bytes, ImageFormat::Jpeg, DecodeOptions{});
  EXPECT_TRUE(image.ok()) << image.error().full();
  return image.ok() ? std::move(image).value() : DecodedImage{};
}

// Smooth colour, as most of a photo is: its scaled copies compare by their
// content, not by how two resamplers alias a fine pattern.
DecodedImage smooth_rgb(std::uint32_t width, std::uint32_t height) {
  DecodedImage image = DecodedImage::uninitialized(width, height, PixelLayout::Rgb8);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.u8().data() + (std::size_t{y} * width + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 20.0) * std::cos(y / 15.0));
    }
  }
  return image;
}

std::optional<YccPlanes> planes_of(const TempDir& dir, const std::vector<std::uint8_t>& bytes,
                                   std::uint32_t max_long_edge = 100000) {
  const auto path = dir / "source.jpg";
  test::write_bytes(path, bytes);
  return decode_ycc_planes(path, max_long_edge);
}

std::optional<Result<Transcoded>> transcoded(const TempDir& dir, const std::vector<std::uint8_t>& bytes, int quality,
                                             std::span<const std::uint8_t> profile, std::uint32_t thumb_limit) {
  const auto path = dir / "source.jpg";
  test::write_bytes(path, bytes);
  return transcode_ycc_planes(path, 100000, quality, profile, thumb_limit);
}

bool same_planes(const YccPlanes& a, const YccPlanes& b) {
  const auto same = [](const DecodedImage& x, const DecodedImage& y) {
    return x.width == y.width && x.height == y.height && std::ranges::equal(x.u8(), y.u8());
  };
  return same(a.y, b.y) && same(a.cb, b.cb) && same(a.cr, b.cr);
}

// libjpeg's own decode to YCbCr with chroma repeated, not interpolated:
// each pixel holds its luma sample and its 2x2 block's chroma samples.
DecodedImage repeated_ycc(const std::vector<std::uint8_t>& bytes) {
  test::LibjpegReader reader(bytes);
  jpeg_decompress_struct& cinfo = reader.cinfo;
  cinfo.out_color_space = JCS_YCbCr;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  DecodedImage out = DecodedImage::uninitialized(cinfo.output_width, cinfo.output_height, PixelLayout::Rgb8);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.u8().data() + std::size_t{cinfo.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return out;
}

// Samples of the planes that differ from libjpeg's.
std::size_t differing_samples(const YccPlanes& planes, const DecodedImage& ycc) {
  std::size_t differ = 0;
  for (std::uint32_t y = 0; y < ycc.height; ++y) {
    for (std::uint32_t x = 0; x < ycc.width; ++x) {
      const std::uint8_t* p = ycc.u8().data() + (std::size_t{y} * ycc.width + x) * 3;
      const std::size_t c = std::size_t{y / 2} * planes.cb.width + x / 2;
      differ += (planes.y.u8()[std::size_t{y} * ycc.width + x] != p[0]) + (planes.cb.u8()[c] != p[1]) +
                (planes.cr.u8()[c] != p[2]);
    }
  }
  return differ;
}

// The quantisation tables and the frame header's component bytes: what
// makes two encoders' files of one picture the same kind of file.
std::vector<std::uint8_t> tables_and_sampling(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (marker == 0xDB || marker == 0xC0) out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
    pos += 2 + length;
  }
  return out;
}

TEST(JpegPlanes, OnlyBaseline420FilesAreTakenAndTheyComeBackAtLeastAsClose) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  struct Case {
    const char* label;
    std::uint32_t width, height;
    std::vector<std::string> flags;
    bool taken;
  };
  const Case cases[] = {
      {"4:2:0", 320, 240, {"-sample", "2x2"}, true},
      {"4:2:0, odd size", 161, 97, {"-sample", "2x2"}, true},
      {"4:2:0, restart markers", 200, 120, {"-sample", "2x2", "-restart", "1"}, true},
      {"4:4:4", 320, 240, {"-sample", "1x1"}, false},
      {"4:2:2", 320, 240, {"-sample", "2x1"}, false},
      {"grey", 320, 240, {"-grayscale"}, false},
      {"progressive", 320, 240, {"-sample", "2x2", "-progressive"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto source = cjpeg(dir, pattern_rgb(c.width, c.height), c.flags);
    const auto planes = planes_of(dir, source);
    ASSERT_EQ(planes.has_value(), c.taken);
    if (!planes) {
      EXPECT_FALSE(transcoded(dir, source, 80, {}, 0));
      continue;
    }
    EXPECT_EQ(planes->y.width, c.width);
    EXPECT_EQ(planes->y.height, c.height);
    for (const DecodedImage* chroma : {&planes->cb, &planes->cr}) {
      EXPECT_EQ(chroma->width, (c.width + 1) / 2);
      EXPECT_EQ(chroma->height, (c.height + 1) / 2);
    }
    EXPECT_FALSE(planes_of(dir, source, std::max(c.width, c.height) - 1)) << "a picture over the limit";
    EXPECT_EQ(differing_samples(*planes, repeated_ycc(source)), 0u);

    const DecodedImage pixels = decode(source);
    const auto through_rgb = encode_jpeg(pixels, 90);
    const std::vector<std::uint8_t> profile(300, 0x5A);
    const auto from_planes = encode_ycc_planes(*planes, 90, profile);
    ASSERT_TRUE(through_rgb.ok() && from_planes.ok());
    EXPECT_EQ(tables_and_sampling(*from_planes), tables_and_sampling(*through_rgb));
    auto with_profile = *through_rgb;
    insert_icc_segments(with_profile, profile);
    EXPECT_TRUE(std::equal(with_profile.begin(), with_profile.begin() + 2 + 318, from_planes->begin()))
        << "the profile sits right after the start of image, as encode_jpeg puts it";
    const double planes_error = mean_difference(decode(*from_planes), pixels);
    const double rgb_error = mean_difference(decode(*through_rgb), pixels);
    EXPECT_LE(planes_error, rgb_error + 0.05);
    EXPECT_LT(planes_error, 2.0);
  }
}

TEST(JpegPlanes, DamagedFilesAreLeftToTheUsualDecode) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  const auto good = cjpeg(dir, test::noisy_rgb(256, 192, 3), {"-sample", "2x2"});
  ASSERT_TRUE(planes_of(dir, good));
  int refused = 0;
  int transcode_refused = 0;
  for (const auto& bytes : test::damaged_jpegs(good, 11)) {
    const auto made = transcoded(dir, bytes, 80, {}, 64);
    if (!made) ++transcode_refused;
    const auto planes = planes_of(dir, bytes);
    // Taken only where libjpeg reads it without complaint: then the usual
    // decode reads it too.
    if (planes) {
      EXPECT_TRUE(decode_as(bytes, ImageFormat::Jpeg, DecodeOptions{}).ok());
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(transcode_refused, refused) << "made as it decodes, a preview is refused as the planes are";
  // A file larger than its head is refused by its frame size before it is
  // read whole, and taken when it fits.
  const auto large = cjpeg(dir, test::noisy_rgb(700, 500, 4), {"-sample", "2x2", "-quality", "95"});
  ASSERT_GT(large.size(), 64u * 1024);
  EXPECT_FALSE(planes_of(dir, large, 699));
  EXPECT_TRUE(planes_of(dir, large, 700));
  EXPECT_FALSE(planes_of(dir, {0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_FALSE(planes_of(dir, test::encode_ppm(pattern_rgb(16, 16)))) << "not a JPEG";
}

// Made in one pass as the file decodes, the preview has the bytes of the
// planes decoded and then encoded, and the planes kept beside it scale to
// the thumbnail the whole planes scale to.
TEST(JpegPlanes, APreviewMadeAsItDecodesHasTheTwoStepsBytes) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  struct Case {
    std::uint32_t width, height;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {320, 240, {"-sample", "2x2"}},
      {333, 203, {"-sample", "2x2"}},
      {161, 97, {"-sample", "2x2", "-restart", "1"}},
      {40, 17, {"-sample", "2x2"}},
  };
  const std::vector<std::uint8_t> profile(300, 0x5A);
  for (const Case& c : cases) {
    const auto source = cjpeg(dir, smooth_rgb(c.width, c.height), c.flags);
    const auto planes = planes_of(dir, source);
    ASSERT_TRUE(planes);
    const auto two_steps = encode_ycc_planes(*planes, 80, profile);
    ASSERT_TRUE(two_steps.ok());
    // No thumbnail; one from halved planes; one from the whole planes; one
    // the picture already fits.
    for (std::uint32_t limit : {0u, c.width / 3, c.width * 2 / 3, c.width + 1}) {
      SCOPED_TRACE(fmt::format("{}x{}, thumbnail {}", c.width, c.height, limit));
      const auto made = transcoded(dir, source, 80, profile, limit);
      ASSERT_TRUE(made);
      ASSERT_TRUE(made->ok()) << made->error().full();
      const Transcoded& t = made->value();
      EXPECT_EQ(t.width, c.width);
      EXPECT_EQ(t.height, c.height);
      EXPECT_TRUE(t.jpeg == *two_steps);
      if (limit == 0) {
        EXPECT_FALSE(t.whole || t.half);
        continue;
      }
      ASSERT_TRUE(t.whole.has_value() != t.half.has_value());
      const auto expected = downscale_planes_to_fit(*planes, limit);
      if (!expected) {
        ASSERT_TRUE(t.whole);
        EXPECT_TRUE(same_planes(*t.whole, *planes));
        continue;
      }
      const YccPlanes thumb =
          t.half ? downscale_halved_planes(*t.half, limit) : *downscale_planes_to_fit(*t.whole, limit);
      EXPECT_TRUE(same_planes(thumb, *expected));
      EXPECT_EQ(t.half.has_value(), std::max((c.width + 1) / 2, (c.height + 1) / 2) >= limit);
    }
  }
}

TEST(JpegPlanes, PlanesTurnAndScaleAsThePictureDoes) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  TempDir dir;
  const auto source = cjpeg(dir, smooth_rgb(320, 240), {"-sample", "2x2"});
  const auto planes = planes_of(dir, source);
  ASSERT_TRUE(planes);
  const DecodedImage pixels = decode(source);
  for (Orientation o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    auto turned = orient_planes(*planes, o);
    ASSERT_TRUE(turned);
    const DecodedImage expected = apply_orientation(pixels, o);
    ASSERT_EQ(turned->y.width, expected.width);
    ASSERT_EQ(turned->y.height, expected.height);
    const auto bytes = encode_ycc_planes(*turned, 90);
    ASSERT_TRUE(bytes.ok());
    EXPECT_LT(mean_difference(decode(*bytes), expected), 1.0);
  }
  // Mirrored or turned, an odd side would put the colour half a sample off.
  const auto odd = planes_of(dir, cjpeg(dir, pattern_rgb(161, 96), {"-sample", "2x2"}));
  ASSERT_TRUE(odd);
  EXPECT_TRUE(orient_planes(*odd, 1));
  EXPECT_FALSE(orient_planes(*odd, 2));
  EXPECT_FALSE(orient_planes(*odd, 6));

  EXPECT_FALSE(downscale_planes_to_fit(*planes, 320));
  // Pictures at least twice the limit are halved before the filter; odd
  // sides leave a last column or row of their own at every step.
  struct Case {
    std::uint32_t width, height, limit;
  };
  for (const Case c :
       {Case{320, 240, 100}, Case{320, 240, 211}, Case{333, 203, 150}, Case{333, 203, 61}, Case{203, 333, 90}}) {
    SCOPED_TRACE(fmt::format("{}x{} to {}", c.width, c.height, c.limit));
    const DecodedImage picture = smooth_rgb(c.width, c.height);
    const auto from = planes_of(dir, cjpeg(dir, picture, {"-sample", "2x2", "-quality", "95"}));
    ASSERT_TRUE(from);
    const auto small = downscale_planes_to_fit(*from, c.limit);
    ASSERT_TRUE(small);
    const auto [w, h] = fit_size(c.width, c.height, c.limit);
    ASSERT_EQ(small->y.width, w);
    ASSERT_EQ(small->y.height, h);
    EXPECT_EQ(small->cb.width, (w + 1) / 2);
    EXPECT_EQ(small->cr.height, (h + 1) / 2);
    const auto bytes = encode_ycc_planes(*small, 90);
    const DecodedImage expected = *downscale_to_fit(picture, c.limit);
    const auto through_rgb = encode_jpeg(expected, 90);
    ASSERT_TRUE(bytes.ok() && through_rgb.ok());
    const double planes_error = mean_difference(decode(*bytes), expected);
    // Halving first softens a little against a filter over every sample;
    // a halved picture whose spacing came from its rounded size would be
    // stretched by half a sample and miss by far more.
    EXPECT_LE(planes_error, mean_difference(decode(*through_rgb), expected) + 0.1);
    EXPECT_LT(planes_error, 3.0);
  }

  YccPlanes wrong = *planes;
  wrong.cb = DecodedImage::zeroed(10, 10, PixelLayout::L8);
  auto refused = encode_ycc_planes(wrong, 80);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "encode jpeg: the colour planes are not half the picture's size");
}

}  // namespace
}  // namespace tvl::imaging
