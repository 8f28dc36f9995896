// The resamplers and the face warp against OpenCV's results, bit for bit:
// resample_golden.txt was written by tests/fixtures/make_resample_golden.py
// from the same noise images this test makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "face/local/tvl_align.h"
#include "face/local/tvl_align_resize.h"
#include "support/build_paths.h"

namespace {

using namespace tvl::face::local;

// Reads the golden file line by line, rebuilds the source image of a case from its size and seed,
// runs one resampler or the face warp on it, and compares a 64-bit hash of the output with the
// hash that ends the line. The generator and the hash must stay exactly as they are, since a
// change to either breaks the match with the stored hashes. The fixture picks the kernels before a
// test and puts Best back after it, because that choice outlives the test object.
std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  const std::size_t size = std::size_t{width} * height * 3;
  std::vector<std::uint8_t> out;
  out.reserve(size + 8);
  // Each turn adds eight bytes, so the vector can pass size by up to seven. A 1 x 1 image needs 3
  // bytes, gets 8 and is cut back to 3.
  for (std::uint64_t i = 1; out.size() < size; ++i) {
    std::uint64_t z = seed + i * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Shifts take the low byte first, so the bytes do not depend on the machine's byte order.
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(z >> (8 * b)));
  }
  out.resize(size);
  return out;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  // FNV-1a: the XOR comes before the multiplication, and the product wraps modulo 2^64.
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// Each case on both the code this CPU runs by default (AVX2 where present)
// and the x86-64 baseline code.
class ResampleGolden : public testing::TestWithParam<tvl_align::Kernels> {
 protected:
  void SetUp() override { tvl_align::use_kernels(GetParam()); }
  void TearDown() override { tvl_align::use_kernels(tvl_align::Kernels::Best); }
};

TEST_P(ResampleGolden, MatchesOpenCvBitForBit) {
  const std::filesystem::path golden = tvl::test::source_path(TVL_FACE_GOLDEN);
  std::ifstream in(golden);
  ASSERT_TRUE(in) << golden;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    std::istringstream fields(line);
    std::string kind;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    fields >> kind >> w >> h;
    std::vector<std::uint8_t> out;
    if (kind == "warp") {
      std::uint64_t seed = 0;
      fields >> seed;
      tvl_align::Affine m{};
      for (double& v : m) {
        std::string hex;
        fields >> hex;
        // strtod also accepts hexadecimal floats, such as 0x1.8p+1 for 3.0, which carry a double
        // without decimal rounding.
        v = std::strtod(hex.c_str(), nullptr);
      }
      auto warped = tvl_align::warp_face(noise(w, h, seed), w, h, m);
      ASSERT_TRUE(warped.ok()) << warped.error().full();
      out = std::move(warped).value();
    } else {
      std::uint32_t ow = 0;
      std::uint32_t oh = 0;
      std::uint64_t seed = 0;
      fields >> ow >> oh >> seed;
      const auto src = noise(w, h, seed);
      // Any kind other than warp and linear runs the area resize.
      auto image = kind == "linear" ? tvl_align::resize_linear(src, w, h, ow, oh, tvl_align::LinearMode::HalfPixel)
                                    : tvl_align::resize_area(src, w, h, ow, oh);
      ASSERT_EQ(image.width, ow);
      ASSERT_EQ(image.height, oh);
      out.assign(image.pixels.begin(), image.pixels.end());
    }
    std::string want;
    fields >> want;
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(fnv1a(out), std::stoull(want, nullptr, 16));
    ++cases;
  }
  // A golden file with few or no case lines would otherwise pass without comparing much.
  EXPECT_GT(cases, 100);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ResampleGolden,
                         testing::Values(tvl_align::Kernels::Best, tvl_align::Kernels::Baseline),
                         [](const testing::TestParamInfo<tvl_align::Kernels>& info) {
                           return info.param == tvl_align::Kernels::Best ? "Best" : "Baseline";
                         });

}  // namespace
