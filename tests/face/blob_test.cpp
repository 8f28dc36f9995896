// The embedding blob and the torso crop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "face/local/embedding_blob.h"
#include "face/local/torso_crop.h"

namespace {

using namespace tvl::face::local;
using namespace tvl::face::local::pipeline;

// Results are compared as bit patterns, since a NaN is not equal to itself and -0.0f equals 0.0f;
// a float comparison would fail on the first and miss a lost sign on the second.
TEST(EmbeddingBlob, RoundTripsEveryBitAndIsLittleEndian) {
  std::vector<float> values(512);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * -0.37f + 0.001f;
  values[0] = 1.0f;
  values[1] = -0.0f;
  values[2] = std::numeric_limits<float>::quiet_NaN();
  values[3] = std::bit_cast<float>(0x7fc01234u);  // a NaN with a payload
  values[4] = std::numeric_limits<float>::infinity();
  values[5] = std::numeric_limits<float>::denorm_min();
  auto blob = embedding_to_blob(values);
  ASSERT_TRUE(blob.ok());
  ASSERT_EQ(blob->size(), 2048u);
  // 1.0f is 0x3F800000 and -0.0f is 0x80000000, so with the lowest byte first they give 00 00 80
  // 3F and 00 00 00 80.
  EXPECT_EQ((std::vector<std::uint8_t>(blob->begin(), blob->begin() + 8)),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x80}));
  auto back = embedding_from_blob(*blob);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 512u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*back)[i]), std::bit_cast<std::uint32_t>(values[i])) << i;
  }
}

// The counts sit at zero and one step either side of the right size, so an empty input is an error
// too, not an empty embedding. 2047 bytes is also not a whole number of floats.
TEST(EmbeddingBlob, WrongSizesAreRefusedWithTheirCounts) {
  for (std::size_t n : {0u, 511u, 513u}) {
    auto blob = embedding_to_blob(std::vector<float>(n, 0.5f));
    ASSERT_FALSE(blob.ok());
    EXPECT_EQ(blob.error().message(), "embedding has " + std::to_string(n) + " dims, expected 512");
  }
  for (std::size_t n : {0u, 2047u, 2049u}) {
    auto values = embedding_from_blob(std::vector<std::uint8_t>(n, 0));
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(values.error().message(), "embedding BLOB is " + std::to_string(n) + " bytes, expected 2048");
  }
}

TEST(TorsoCrop, SpansHalfAFaceEachSideAndThreeFacesDown) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
    float x, y, bw, bh;
    bool some;
    std::uint32_t col = 0, row = 0, cw = 0, ch = 0;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // For the first case the face covers columns 256 to 384, and half its width (64) on both sides
  // gives 192 to 448, 256 wide. The crop starts under the face at row 384 and runs 3 * 128 = 384
  // rows. Parts outside the photo are cut off: at the left edge -125 to 375 becomes 0 to 375. A
  // crop with nothing left yields no value.
  const Case cases[] = {
      {"centre of a square photo", 1024, 1024, 0.25f, 0.25f, 0.125f, 0.125f, true, 192, 384, 256, 384},
      {"left edge", 1000, 1000, 0.0f, 0.2f, 0.25f, 0.1f, true, 0, 300, 375, 300},
      {"clipped at the bottom", 100, 100, 0.4f, 0.7f, 0.2f, 0.2f, true, 30, 90, 40, 10},
      {"face on the bottom edge", 1000, 1000, 0.3f, 0.75f, 0.1f, 0.25f, false},
      {"zero width", 1000, 1000, 0.3f, 0.3f, 0.0f, 0.1f, false},
      {"zero height", 1000, 1000, 0.3f, 0.3f, 0.1f, 0.0f, false},
      {"outside the photo", 1000, 1000, 1.5f, 0.3f, 0.1f, 0.1f, false},
      {"not a number", 1000, 1000, nan, 0.3f, 0.1f, 0.1f, false},
      {"huge box", 1000, 1000, -1e30f, -1e30f, 1e30f, 1e30f, true, 0, 0, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> pixels(std::size_t{c.w} * c.h * 3);
    // The same channel of the next pixel differs by 3 * 7 + 1 = 22, so a crop one column off shows
    // up in the comparison below.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    auto crop = crop_below_face(pixels, c.w, c.h, c.x, c.y, c.bw, c.bh);
    ASSERT_EQ(crop.has_value(), c.some);
    // Cases without a crop leave the expected sizes at 0, and c.ch - 1 below would wrap around.
    if (!crop) continue;
    EXPECT_EQ(crop->width, c.cw);
    EXPECT_EQ(crop->height, c.ch);
    ASSERT_EQ(crop->pixels.size(), std::size_t{c.cw} * c.ch * 3);
    // The first and last byte of the first and last row pin the crop's four corners to their place
    // in the photo.
    for (std::uint32_t r : {0u, c.ch - 1}) {
      for (std::uint32_t k : {0u, c.cw * 3 - 1}) {
        EXPECT_EQ(crop->pixels[std::size_t{r} * c.cw * 3 + k], pixels[(std::size_t{c.row + r} * c.w + c.col) * 3 + k]);
      }
    }
  }
  // A buffer shorter than the photo gives nothing.
  std::vector<std::uint8_t> short_buffer(100 * 100 * 3 - 1);
  // The face box itself is usable (columns 15 to 55, rows 30 to 90), so the one missing byte is
  // what causes the refusal.
  EXPECT_FALSE(crop_below_face(short_buffer, 100, 100, 0.25f, 0.1f, 0.2f, 0.2f).has_value());
}

}  // namespace
