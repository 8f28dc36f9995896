// The codec layer on real files written by ImageMagick and by byte writers.
#include "imaging/codecs.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/jpeg_compress.h"
#include "imaging/jpeg_encode.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

struct LosslessCase {
  const char* label;
  const char* file;  // output name; ImageMagick picks the format by it
  std::vector<std::string> options;
  int tolerance;
};

// Every format round-trips the same generated picture; lossless formats give
// it back exactly.
TEST(Codecs, DecodeByExtensionRoundTripsEveryFormat) {
  TempDir dir;
  const DecodedImage source = test::pattern_rgb(37, 23);
  test::write_bytes(dir / "source.ppm", test::encode_ppm(source));
  const std::vector<LosslessCase> cases = {
      {"png", "a.png", {}, 0},
      {"png 16-bit", "b.png", {"-depth", "16"}, 0},
      {"gif", "c.gif", {"-colors", "256"}, 40},
      {"bmp", "d.bmp", {}, 0},
      {"bmp 16-bit", "e.bmp", {"-define", "bmp:subtype=RGB555"}, 9},
      {"tga top-left", "f.tga", {"-orient", "TopLeft"}, 0},
      {"tga rle", "g.tga", {"-orient", "TopLeft", "-compress", "RLE"}, 0},
      {"ppm", "h.ppm", {}, 0},
      {"pgm-less ppm text", "i.ppm", {"-compress", "none"}, 0},
      {"tiff", "j.tif", {}, 0},
      {"tiff lzw", "k.tiff", {"-compress", "LZW"}, 0},
      {"webp lossless", "l.webp", {"-define", "webp:lossless=true"}, 0},
      {"jpeg", "m.jpg", {"-quality", "95"}, 40},
      {"ico", "n.ico", {}, 0},
      {"hdr", "o.hdr", {}, 6},
      {"pam", "p.pam", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> argv = {"convert", (dir / "source.ppm").string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back((dir / c.file).string());
    ASSERT_EQ(test::run_tool(argv).status, 0);
    auto decoded = decode_by_extension(dir / c.file, kMaxDecodeBytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 23u);
    EXPECT_LE(test::max_difference(to_rgb8(*decoded), source), c.tolerance);
  }
}

TEST(Codecs, ContentWinsOverExtensionInTheCodecBranch) {
  TempDir dir;
  test::write_bytes(dir / "source.ppm", test::encode_ppm(test::pattern_rgb(16, 8)));
  ASSERT_EQ(test::run_tool({"convert", (dir / "source.ppm").string(), "jpg:" + (dir / "photo.png").string()}).status,
            0);
  auto decoded = decode_with_codecs(dir / "photo.png", DecodeOptions{});
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->layout, PixelLayout::Rgb8);
  // By extension alone the same file is refused as a PNG.
  auto strict = decode_by_extension(dir / "photo.png", kMaxDecodeBytes);
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().message().find("png:"), std::string::npos);
}

TEST(Codecs, LimitsAreCheckedBeforeAllocation) {
  TempDir dir;
  // Headers that claim huge pictures over a few bytes of data.
  const std::string ppm = "P6\n40001 1\n255\n";
  test::write_bytes(dir / "wide.ppm", std::vector<std::uint8_t>(ppm.begin(), ppm.end()));
  auto wide = decode_with_codecs(dir / "wide.ppm", DecodeOptions{});
  ASSERT_FALSE(wide.ok());
  EXPECT_NE(wide.error().message().find("over the decode limit"), std::string::npos) << wide.error().message();

  const std::string big = "P6\n30000 30000\n255\n";
  test::write_bytes(dir / "big.ppm", std::vector<std::uint8_t>(big.begin(), big.end()));
  auto heavy = decode_with_codecs(dir / "big.ppm", DecodeOptions{});
  ASSERT_FALSE(heavy.ok());
  EXPECT_NE(heavy.error().message().find("memory limit"), std::string::npos) << heavy.error().message();

  // The evaluation entry has no side limit, only the byte ceiling it is given.
  auto small_ceiling = decode_by_extension(dir / "wide.ppm", 1000);
  ASSERT_FALSE(small_ceiling.ok());
  EXPECT_NE(small_ceiling.error().message().find("memory limit"), std::string::npos);
  auto no_side_limit = decode_by_extension(dir / "wide.ppm", kMaxDecodeBytes);
  ASSERT_FALSE(no_side_limit.ok());
  EXPECT_NE(no_side_limit.error().message().find("ends before"), std::string::npos) << no_side_limit.error().message();
}

TEST(Codecs, SniffsEverySignature) {
  struct Case {
    const char* label;
    std::string head;
    std::optional<ImageFormat> format;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"jpeg", "\xFF\xD8\xFF\xE0"s, ImageFormat::Jpeg},
      {"png", "\x89PNG\r\n\x1A\n"s, ImageFormat::Png},
      {"gif", "GIF89a"s, ImageFormat::Gif},
      {"webp", "RIFF\0\0\0\0WEBPVP8 "s, ImageFormat::WebP},
      {"riff other", "RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"tiff le", "II*\0"s, ImageFormat::Tiff},
      {"tiff be", "MM\0*"s, ImageFormat::Tiff},
      {"bmp", "BM\0\0"s, ImageFormat::Bmp},
      {"ico", "\0\0\1\0\1\0"s, ImageFormat::Ico},
      {"hdr", "#?RADIANCE\n"s, ImageFormat::Hdr},
      {"exr", "\x76\x2F\x31\x01"s, ImageFormat::Exr},
      {"pnm", "P6\n"s, ImageFormat::Pnm},
      {"pnm no space", "P6x"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ByteView head(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
    EXPECT_EQ(sniff_format(head), c.format);
  }
}

// A reduced decode takes the smallest scale that still covers the edge; the
// fast scales skip the eighths libjpeg has no SIMD inverse DCT for.
TEST(Codecs, ReducedJpegDecodesTakeTheSmallestScaleThatCoversTheEdge) {
  struct Case {
    std::uint32_t width, height, min_long_edge;
    JpegScales scales;
    std::uint32_t decoded_width, decoded_height;
  };
  const std::vector<Case> cases = {
      {1616, 1080, 512, JpegScales::AnyEighth, 606, 405},  // 3/8
      {1616, 1080, 512, JpegScales::Fast, 808, 540},       // 4/8
      {1000, 800, 512, JpegScales::AnyEighth, 625, 500},   // 5/8
      {1000, 800, 512, JpegScales::Fast, 1000, 800},       // full size
      {800, 1200, 290, JpegScales::AnyEighth, 200, 300},   // 2/8, the long side upright
      {800, 1200, 290, JpegScales::Fast, 200, 300},
      {4096, 2731, 512, JpegScales::Fast, 512, 342},  // 1/8 exactly covers it
      {4096, 2731, 513, JpegScales::Fast, 1024, 683},
      {300, 200, 512, JpegScales::Fast, 300, 200},  // smaller than the edge
      {1616, 1080, 0, JpegScales::Fast, 1616, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.min_long_edge << ", "
                                    << (c.scales == JpegScales::Fast ? "fast" : "any eighth"));
    const auto bytes = encode_jpeg(test::pattern_rgb(c.width, c.height), 85);
    ASSERT_TRUE(bytes) << bytes.error().message();
    DecodeOptions options;
    options.jpeg_min_long_edge = c.min_long_edge;
    options.jpeg_scales = c.scales;
    auto decoded = decode_as(*bytes, ImageFormat::Jpeg, options);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->width, c.decoded_width);
    EXPECT_EQ(decoded->height, c.decoded_height);
  }
}

// libjpeg failing after its output outgrew the first buffer: the run says
// so and nothing is freed twice or kept.
TEST(Codecs, AnEncoderFailingAfterItsOutputGrewFailsCleanly) {
  const DecodedImage picture = test::noisy_rgb(640, 480, 5);
  codec::EncoderRun run;
  run.width = picture.width;
  run.height = picture.height;
  run.quality = 100;
  run.feed = [&](jpeg_compress_struct& cinfo) {
    while (cinfo.next_scanline < cinfo.image_height - 1) {
      auto* row = const_cast<JSAMPLE*>(picture.u8().data() + std::size_t{cinfo.next_scanline} * picture.width * 3);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Raw rows handed to an encoder that takes scanlines: libjpeg's own error.
    JSAMPROW rows[16] = {};
    JSAMPARRAY planes[3] = {rows, rows, rows};
    jpeg_write_raw_data(&cinfo, planes, 16);
  };
  std::vector<std::uint8_t> out;
  std::string message;
  EXPECT_FALSE(codec::run_encoder(run, out, message));
  EXPECT_FALSE(message.empty());
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tvl::imaging
