// Reduced decodes split into bands must give libjpeg's whole decode byte for
// byte, and files the split cannot take, or damaged ones, must come out as
// libjpeg gives them.
#include "imaging/jpeg_bands.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/jpeg_encode.h"
#include "libjpeg_reader.h"

namespace tvl::imaging {
namespace {

using test::cjpeg;
using test::noisy_rgb;
using test::TempDir;

// The longer side's smallest size that takes libjpeg's scale num/8.
std::uint32_t edge_for(std::uint32_t long_side, unsigned num) { return (long_side * num + 7) / 8; }

Result<DecodedImage> decode(const std::vector<std::uint8_t>& bytes, std::uint32_t min_edge, std::uint32_t threads) {
  DecodeOptions options;
  options.jpeg_min_long_edge = min_edge;
  options.jpeg_threads = threads;
  options.jpeg_band_threads = threads;
  return decode_as(bytes, ImageFormat::Jpeg, options);
}

// The split decode on its own, so a case can say whether it was taken.
std::optional<DecodedImage> split(const std::vector<std::uint8_t>& bytes, unsigned num) {
  test::LibjpegReader reader(bytes);
  jpeg_decompress_struct& cinfo = reader.cinfo;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = num;
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&cinfo);
  return codec::decode_jpeg_bands(cinfo, bytes, 6, std::uint64_t{1} << 30);
}

// A segment after the start of image that a band's file leaves out.
std::vector<std::uint8_t> with_app1(std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t> segment = {0xFF, 0xE1, 0x01, 0x02, 'E', 'x', 'i', 'f', 0, 0};
  segment.resize(2 + 0x102, 0xAB);
  bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
  return bytes;
}

TEST(JpegBands, GivesLibjpegsBytesAtEveryScaleItTakes) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  const TempDir dir;
  enum Split { kYes, kNo, kEither };
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::string> flags;
    unsigned num;
    Split split;
    bool block_means = false;
  };
  const std::vector<Case> cases = {
      {"4:2:0 at 1/2", 1616, 1080, {"-quality", "92"}, 4, kYes},
      {"4:2:0 at 1/4", 1616, 1080, {"-quality", "92"}, 2, kYes},
      {"4:2:0 at 3/8", 1616, 1080, {"-quality", "92"}, 3, kYes},
      {"4:2:0 at 1/2, sides not a multiple of 16", 1615, 1077, {"-quality", "90"}, 4, kYes},
      // Chroma upsampled across rows: bands are decoded with margins.
      {"4:2:0 in full", 1616, 1080, {"-quality", "90"}, 8, kYes},
      {"4:2:0 in full, a restart marker every MCU row", 1616, 1080, {"-quality", "90", "-restart", "1"}, 8, kYes},
      {"4:2:0 in full, a restart marker every 3 MCU rows", 1615, 1077, {"-quality", "90", "-restart", "3"}, 8, kYes},
      {"4:2:2 in full", 1600, 1064, {"-quality", "90", "-sample", "2x1"}, 8, kYes},
      {"4:2:2 at 1/2", 1600, 1064, {"-quality", "90", "-sample", "2x1"}, 4, kYes},
      {"4:4:4 at 5/8", 1200, 800, {"-quality", "95", "-sample", "1x1"}, 5, kYes},
      {"4:4:0 at 1/2", 1600, 1064, {"-quality", "90", "-sample", "1x2"}, 4, kYes},
      {"grey at 1/2", 1601, 1067, {"-quality", "95", "-grayscale"}, 4, kYes},
      // Optimised tables may lack the size a whole DC value needs.
      {"optimised tables", 1616, 1080, {"-quality", "85", "-optimize"}, 4, kEither},
      {"progressive", 1616, 1080, {"-quality", "90", "-progressive"}, 4, kNo},
      // The codec itself takes the eighth-scale decode of block means here.
      {"4:2:0 at 1/8", 1616, 1080, {"-quality", "92"}, 1, kYes, true},
      // Bands start at restart markers, numbered again from 0 in each band.
      {"a restart marker every MCU row", 1616, 1080, {"-quality", "90", "-restart", "1"}, 4, kYes},
      {"a restart marker every 4 MCU rows", 1616, 1080, {"-quality", "90", "-restart", "4"}, 4, kYes},
      {"a restart marker every 7 MCUs", 1616, 1080, {"-quality", "90", "-restart", "7B"}, 4, kYes},
      {"restart markers at 1/8", 1616, 1080, {"-quality", "90", "-restart", "2"}, 1, kYes, true},
      {"restart markers, grey", 1601, 1067, {"-quality", "95", "-grayscale", "-restart", "3"}, 4, kYes},
      {"one interval for the whole picture", 1616, 1080, {"-quality", "90", "-restart", "68"}, 4, kNo},
      {"small", 320, 200, {"-quality", "90"}, 4, kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = cjpeg(dir, noisy_rgb(c.width, c.height, c.width + c.num), c.flags);
    for (const auto& file : {bytes, with_app1(bytes)}) {
      const std::uint32_t edge = edge_for(std::max(c.width, c.height), c.num);
      auto whole = decode(file, edge, 0);
      ASSERT_TRUE(whole) << whole.error().message();
      ASSERT_EQ(whole->width, (c.width * c.num + 7) / 8);
      auto threaded = decode(file, edge, 6);
      ASSERT_TRUE(threaded) << threaded.error().message();
      EXPECT_EQ(threaded->layout, whole->layout);
      if (!c.block_means) {
        EXPECT_EQ(threaded->u8(), whole->u8());
      }
      const auto banded = split(file, c.num);
      if (c.split != kEither) {
        EXPECT_EQ(banded.has_value(), c.split == kYes);
      }
      if (banded) {
        EXPECT_EQ(banded->u8(), whole->u8());
      }
    }
  }
}

TEST(JpegBands, DamagedFilesComeOutAsLibjpegGivesThem) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  const TempDir dir;
  const std::uint32_t edge = edge_for(1616, 4);
  std::vector<std::vector<std::uint8_t>> damaged;
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-quality", "90"}, std::vector<std::string>{"-quality", "90", "-restart", "2"}}) {
    const auto good = cjpeg(dir, noisy_rgb(1616, 1080, 5), flags);
    for (auto& bytes : test::damaged_jpegs(good, 17)) damaged.push_back(std::move(bytes));
  }
  // A restart marker carrying the number of the one after it.
  damaged.push_back(test::restart_damaged_jpeg(dir, 1616, 1080));
  // Markers that do not match the interval the header declares: all taken
  // out, and the interval doubled.
  const auto restarts = cjpeg(dir, noisy_rgb(1616, 1080, 8), {"-quality", "90", "-restart", "1"});
  std::vector<std::uint8_t> unmarked;
  for (std::size_t i = 0; i < restarts.size(); ++i) {
    if (restarts[i] == 0xFF && i + 1 < restarts.size() && restarts[i + 1] >= 0xD0 && restarts[i + 1] <= 0xD7) {
      ++i;
      continue;
    }
    unmarked.push_back(restarts[i]);
  }
  damaged.push_back(std::move(unmarked));
  auto doubled = restarts;
  for (std::size_t i = 0; i + 5 < doubled.size(); ++i) {
    if (doubled[i] == 0xFF && doubled[i + 1] == 0xDD) {
      const unsigned interval = (doubled[i + 4] << 8 | doubled[i + 5]) * 2;
      doubled[i + 4] = static_cast<std::uint8_t>(interval >> 8);
      doubled[i + 5] = static_cast<std::uint8_t>(interval & 0xFF);
      break;
    }
  }
  damaged.push_back(std::move(doubled));
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    auto ours = decode(damaged[i], edge, 6);
    auto theirs = decode(damaged[i], edge, 0);
    ASSERT_EQ(ours.ok(), theirs.ok());
    if (!ours) {
      EXPECT_EQ(ours.error().message(), theirs.error().message());
    } else {
      EXPECT_EQ(ours->u8(), theirs->u8());
    }
  }
}

// An encode made in parts joined by restart markers holds the whole
// encode's coefficients: both decode alike, whole or in bands.
TEST(JpegBands, ARowParallelEncodeDecodesAsTheWholeEncodeDoes) {
  const auto grey = [](const DecodedImage& rgb) {
    DecodedImage out = DecodedImage::uninitialized(rgb.width, rgb.height, PixelLayout::L8);
    for (std::size_t i = 0; i < out.u8().size(); ++i) out.u8()[i] = rgb.u8()[i * 3 + 1];
    return out;
  };
  struct Case {
    const char* name;
    DecodedImage image;
  };
  const std::vector<Case> cases = {
      {"a thumbnail", noisy_rgb(512, 341, 3)},
      {"upright", noisy_rgb(341, 512, 4)},
      {"too few rows to split", noisy_rgb(512, 60, 5)},
      {"grey", grey(noisy_rgb(300, 301, 6))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto whole = encode_jpeg(c.image, 80);
    ASSERT_TRUE(whole) << whole.error().message();
    auto expected = decode_detected(*whole, {});
    ASSERT_TRUE(expected) << expected.error().message();
    for (std::size_t workers : {1, 2, 5}) {
      SCOPED_TRACE(workers);
      auto parts = encode_jpeg_rows_parallel(c.image, 80, workers);
      ASSERT_TRUE(parts) << parts.error().message();
      DecodeOptions options;
      auto serial = decode_detected(*parts, options);
      ASSERT_TRUE(serial) << serial.error().message();
      EXPECT_EQ(serial->u8(), expected->u8());
      options.jpeg_band_threads = 4;
      auto banded = decode_detected(*parts, options);
      ASSERT_TRUE(banded) << banded.error().message();
      EXPECT_EQ(banded->u8(), expected->u8());
    }
    if (c.image.height >= 300) {
      auto parts = encode_jpeg_rows_parallel(c.image, 80, 4);
      ASSERT_TRUE(parts);
      EXPECT_TRUE(split(*parts, 8).has_value());
    }
  }
}

}  // namespace
}  // namespace tvl::imaging
