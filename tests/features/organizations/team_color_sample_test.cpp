// Reading a kit colour from a point of a real image file: PNG patches made
// with ImageMagick, a JPEG whose EXIF orientation turns it, and a header that
// claims more pixels than the sampler decodes.
#include <gtest/gtest.h>

#include "exif_writer.h"
#include "features/organizations/team_color.h"
#include "fixtures.h"
#include "support/harness.h"

namespace tvl::commands {
namespace {

namespace itest = imaging::test;

struct Block {
  std::uint32_t x0, y0, x1, y1;
  std::uint8_t r, g, b;
};

// A width × height picture filled block by block (later blocks win).
imaging::DecodedImage picture(std::uint32_t w, std::uint32_t h, const std::vector<Block>& blocks) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (const Block& b : blocks) {
        if (x < b.x0 || x >= b.x1 || y < b.y0 || y >= b.y1) continue;
        std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 3;
        p[0] = b.r;
        p[1] = b.g;
        p[2] = b.b;
      }
    }
  }
  return imaging::DecodedImage::rgb8(w, h, std::move(px));
}

class KitSampling : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!itest::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  }
  // The picture written as a file of the given extension.
  std::string file(const std::string& name, const imaging::DecodedImage& image, std::vector<std::string> opts = {}) {
    const auto ppm = dir_ / (name + ".ppm");
    itest::write_bytes(ppm, itest::encode_ppm(image));
    std::vector<std::string> argv{"convert", ppm.string()};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back((dir_ / name).string());
    EXPECT_EQ(itest::run_tool(argv).status, 0);
    return (dir_ / name).string();
  }
  itest::TempDir dir_;
};

TEST_F(KitSampling, PatchesAnswerTheirPackedCellCentre) {
  struct Case {
    const char* label;
    imaging::DecodedImage image;
    double x, y;
    std::variant<std::uint32_t, std::string> expected;
  };
  const std::string skin = "couldn't read a color there \xE2\x80\x94 tap the shirt, not skin";
  const Case cases[] = {
      {"one colour", picture(64, 64, {{0, 0, 64, 64, 200, 120, 60}}), 0.5, 0.5, 0xC87838u},
      {"equal red and blue: the higher cell", picture(16, 16, {{0, 0, 8, 16, 255, 0, 0}, {8, 0, 16, 16, 0, 0, 255}}),
       0.5, 0.5, 0xF80808u},
      {"skin only", picture(40, 40, {{0, 0, 40, 40, 220, 180, 170}}), 0.5, 0.5, skin},
      {"not skin: red minus blue is 70", picture(40, 40, {{0, 0, 40, 40, 220, 180, 150}}), 0.5, 0.5, 0xD8B898u},
      // Fractions outside 0..1 clamp to the edge: the top-left 8 × 8 corner.
      {"clamped to the corner", picture(300, 200, {{0, 0, 300, 200, 0, 0, 255}, {0, 0, 8, 8, 0, 255, 0}}), -0.5, -3.0,
       0x08F808u},
      {"clamped to the far corner", picture(300, 200, {{0, 0, 300, 200, 0, 0, 255}, {292, 192, 300, 200, 0, 255, 0}}),
       1.5, 7.0, 0x08F808u},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = file("patch" + std::to_string(n++) + ".png", c.image);
    auto got = sample_kit_color(path, c.x, c.y);
    if (const auto* colour = std::get_if<std::uint32_t>(&c.expected)) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got.value(), *colour);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), std::get<std::string>(c.expected));
    }
  }
}

TEST_F(KitSampling, AJpegIsSampledUpright) {
  // Stored 200 × 100, red on the left and blue on the right; orientation 6
  // shows it 100 × 200 with red on top.
  const std::string plain =
      file("stored.jpg", picture(200, 100, {{0, 0, 100, 100, 248, 8, 8}, {100, 0, 200, 100, 8, 8, 248}}),
           {"-quality", "100", "-sampling-factor", "1x1"});
  const std::string turned = (dir_ / "turned.jpg").string();
  itest::write_bytes(turned, itest::with_exif(itest::read_bytes(plain), {false, 6, itest::TagType::Short, 1, {}, {}}));
  EXPECT_EQ(sample_kit_color(plain, 0.25, 0.8).value(), 0xF80808u);
  EXPECT_EQ(sample_kit_color(turned, 0.25, 0.8).value(), 0x0808F8u);
  EXPECT_EQ(sample_kit_color(turned, 0.5, 0.2).value(), 0xF80808u);
}

TEST(KitSamplingLimits, AHugeClaimedImageIsRefusedAndUnreadableFilesSaySo) {
  tvl::test::TempDir dir;
  const auto bomb = dir.path() / "bomb.ppm";
  // 15000 × 15000 RGB: within the general decoder's gigabyte, above the
  // sampler's ceiling, so nothing of that size is ever allocated.
  const std::string head = "P6\n15000 15000\n255\n";
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.resize(bytes.size() + 64);
  itest::write_bytes(bomb, bytes);
  auto got = sample_kit_color(bomb, 0.5, 0.5);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "couldn't open the photo: image of 15000x15000 needs more than the decode memory limit of 480000000 bytes");

  // Through the dispatcher, which needs no database for sampling.
  tvl::test::CommandHarness harness;
  harness.grant_folder(dir.path());
  auto answer = harness.invoke("team_color_sample_point",
                               {{"path", (dir.path() / "none.png").string()}, {"xFrac", 0.5}, {"yFrac", 0.5}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("couldn't open the photo: ")) << answer.error();
}

}  // namespace
}  // namespace tvl::commands
