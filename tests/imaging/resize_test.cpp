// The resampler gives the same bytes on every code path: each case is run on
// the code this CPU runs by default (AVX-512 or AVX2 where present), on AVX2
// at most and on the x86-64 baseline, and all must give the bytes the
// resampler gave before any path was vectorised (the hashes below).
#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tvl::imaging {
namespace {

struct Case {
  const char* label;
  std::uint32_t width, height, out_width, out_height;
  PixelLayout layout;
  ResizeFilter filter;
  std::uint64_t hash;  // FNV-1a 64 of the output bytes
};

const Case kCases[] = {
    {"rgb shrink bilinear", 997, 601, 101, 67, PixelLayout::Rgb8, ResizeFilter::Bilinear, 0x91ca54dd61bc8396},
    {"rgb enlarge bilinear", 97, 61, 301, 167, PixelLayout::Rgb8, ResizeFilter::Bilinear, 0x5299b5b026096f05},
    {"rgb enlarge lanczos", 97, 61, 301, 167, PixelLayout::Rgb8, ResizeFilter::Lanczos3, 0xe4206c32ec9c6f44},
    {"gray shrink bilinear", 1001, 777, 333, 222, PixelLayout::L8, ResizeFilter::Bilinear, 0x48a53a04c1396b12},
    {"rgba shrink lanczos", 1001, 777, 333, 222, PixelLayout::Rgba8, ResizeFilter::Lanczos3, 0x7b9eae5145d8cf18},
    {"gray-alpha near size", 501, 303, 499, 300, PixelLayout::La8, ResizeFilter::Bilinear, 0x4b951c7217bc5a4c},
    {"rgb tiny lanczos", 33, 17, 7, 5, PixelLayout::Rgb8, ResizeFilter::Lanczos3, 0xa73513c0f0c1a268},
    {"one pixel enlarged", 1, 1, 5, 3, PixelLayout::Rgb8, ResizeFilter::Bilinear, 0x8967e6f3aec9ea0a},
    // 129 rows: bands of unequal, even size with one row left for the last.
    {"rgb shrink lanczos, 129 rows", 1616, 1080, 193, 129, PixelLayout::Rgb8, ResizeFilter::Lanczos3,
     0x4b47c8adbed3c4e9},
    // A catalog thumbnail of a 1600 px photo, and of a half-scale decode.
    {"rgb shrink lanczos to 512", 1600, 1067, 512, 341, PixelLayout::Rgb8, ResizeFilter::Lanczos3, 0x1f04b9d024294dea},
    {"rgb shrink lanczos from 808", 808, 540, 512, 342, PixelLayout::Rgb8, ResizeFilter::Lanczos3, 0x12f05cbeda0bf871},
};

DecodedImage noise(const Case& c) {
  DecodedImage image = DecodedImage::zeroed(c.width, c.height, c.layout);
  std::uint32_t state = 77;
  for (std::uint8_t& b : image.u8()) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

std::uint64_t fnv1a(const DecodedImage& image) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : image.u8()) h = (h ^ b) * 1099511628211ull;
  return h;
}

class ResizeKernelsTest : public testing::TestWithParam<ResizeKernels> {
 protected:
  void SetUp() override { use_resize_kernels(GetParam()); }
  void TearDown() override { use_resize_kernels(ResizeKernels::Best); }
};

// Bands of rows on several threads give the bytes of one thread, whatever
// the split (heights of 1 to 4 bands, odd row counts).
TEST_P(ResizeKernelsTest, GivesTheKnownBytesOnAnyNumberOfThreads) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const DecodedImage source = noise(c);
    const DecodedImage out = resample_u8(source, c.out_width, c.out_height, c.filter);
    ASSERT_EQ(out.width, c.out_width);
    ASSERT_EQ(out.height, c.out_height);
    EXPECT_EQ(fnv1a(out), c.hash);
    for (std::size_t workers : {2, 3, 8}) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(fnv1a(resample_u8(source, c.out_width, c.out_height, c.filter, workers)), fnv1a(out));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResizeKernelsTest,
                         testing::Values(ResizeKernels::Best, ResizeKernels::Avx2, ResizeKernels::Baseline),
                         [](const testing::TestParamInfo<ResizeKernels>& info) {
                           switch (info.param) {
                             case ResizeKernels::Best:
                               return std::string("Best");
                             case ResizeKernels::Avx2:
                               return std::string("Avx2");
                             case ResizeKernels::Baseline:
                               break;
                           }
                           return std::string("Baseline");
                         });

}  // namespace
}  // namespace tvl::imaging
