// Eighth-scale decodes spread over threads against libjpeg's own eighth
// scale, on generated noisy photos large enough to be split into many
// shares. Grey pictures must come out identical (the luma path is exact);
// colour ones differ only in chroma detail; files the split path does not
// take, and damaged ones, come out exactly as libjpeg gives them.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/codecs.h"

namespace tvl::imaging {
namespace {

using test::cjpeg;
using test::mean_difference;
using test::noisy_rgb;
using test::read_bytes;
using test::run_tool;
using test::TempDir;

Result<DecodedImage> eighth(const std::vector<std::uint8_t>& bytes, std::uint32_t threads) {
  DecodeOptions options;
  options.jpeg_min_long_edge = 1;  // the smallest scale
  options.jpeg_threads = threads;
  return decode_as(bytes, ImageFormat::Jpeg, options);
}

TEST(JpegEighth, MatchesLibjpegAtEighthScale) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  const TempDir dir;
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::string> flags;
    bool split;  // the file is one the split path takes
    bool grey;
  };
  const std::vector<Case> cases = {
      {"4:2:0", 3000, 2000, {"-quality", "90"}, true, false},
      {"4:2:0, sides not a multiple of 16", 2999, 2001, {"-quality", "85"}, true, false},
      {"4:4:4", 2400, 1600, {"-quality", "90", "-sample", "1x1"}, true, false},
      {"4:2:2", 2400, 1600, {"-quality", "90", "-sample", "2x1"}, true, false},
      {"4:4:0", 2400, 1600, {"-quality", "90", "-sample", "1x2"}, true, false},
      {"grey", 3001, 1999, {"-quality", "95", "-grayscale"}, true, true},
      // Short blocks: most end within a look-up or two of their first AC code.
      {"grey, low quality", 3001, 1999, {"-quality", "40", "-grayscale", "-optimize"}, true, true},
      {"optimised tables", 3000, 2000, {"-quality", "80", "-optimize"}, true, false},
      {"progressive", 2400, 1600, {"-quality", "90", "-progressive"}, false, false},
      // Each interval is decoded from its own start, its predictions at zero.
      {"restart markers", 2400, 1600, {"-quality", "90", "-restart", "4"}, true, false},
      {"restart markers every 5 MCUs, grey",
       3001,
       1999,
       {"-quality", "95", "-grayscale", "-restart", "5B"},
       true,
       true},
      {"small", 320, 200, {"-quality", "90"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rgb = noisy_rgb(c.width, c.height, c.width);
    const auto bytes = cjpeg(dir, rgb, c.flags);
    auto ours = eighth(bytes, 6);
    auto theirs = eighth(bytes, 0);
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_TRUE(theirs) << theirs.error().message();
    ASSERT_EQ(ours->width, (c.width + 7) / 8);
    ASSERT_EQ(ours->height, (c.height + 7) / 8);
    ASSERT_EQ(ours->layout, theirs->layout);
    if (c.grey || !c.split) {
      EXPECT_EQ(test::max_difference(*ours, *theirs), 0);
    } else {
      // Chroma is the block mean where libjpeg runs a 2x2 transform.
      EXPECT_LT(mean_difference(*ours, *theirs), 4.0);
      EXPECT_LE(test::max_difference(*ours, *theirs), 48);
    }
  }
}

TEST(JpegEighth, DamagedFilesComeOutAsLibjpegGivesThem) {
  if (!test::have_tool("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
  const TempDir dir;
  std::vector<std::vector<std::uint8_t>> damaged;
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-quality", "90", "-grayscale"},
        std::vector<std::string>{"-quality", "90", "-grayscale", "-restart", "1"}}) {
    const auto good = cjpeg(dir, noisy_rgb(3000, 2000, 7), flags);
    for (auto& bytes : test::damaged_jpegs(good, 11)) damaged.push_back(std::move(bytes));
  }
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    auto ours = eighth(damaged[i], 6);
    auto theirs = eighth(damaged[i], 0);
    ASSERT_EQ(ours.ok(), theirs.ok());
    if (!ours) {
      EXPECT_EQ(ours.error().message(), theirs.error().message());
    } else {
      EXPECT_EQ(test::max_difference(*ours, *theirs), 0);
    }
  }
}

}  // namespace
}  // namespace tvl::imaging
