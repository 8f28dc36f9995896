// The learned kit colour on tiny models made by
// tests/fixtures/make_onnx_models.py, run by the real ONNX Runtime through a
// loaded engine.
#include "processing/detect/color_region_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/db_test_util.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using tvl::face::local::loader::LocalEngine;
using tvl::processing::detect::kit_color;
using tvl::processing::detect::RgbImage;

namespace {

const fs::path kFixtures = tvl::test::build_path(TVL_TEST_MODELS);

// An engine whose colour-region model is the fixture `model`, or none.
std::shared_ptr<LocalEngine> engine_with(const tvl::test::TempDir& dir, const std::string& model) {
  for (const char* name : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) {
    fs::copy_file(kFixtures / name, dir.path() / name);
  }
  if (!model.empty()) fs::copy_file(kFixtures / model, dir.path() / "color_region_v0.onnx");
  auto engine = LocalEngine::load({dir.path(), fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so", {}, {}});
  EXPECT_TRUE(engine.ok()) << (engine.ok() ? "" : engine.error().full());
  return engine.ok() ? *engine : nullptr;
}

RgbImage uniform(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

}  // namespace

TEST(KitColor, ModelAnswersArePackedClampedAndRounded) {
  tvl::test::TempDir dir;
  auto engine = engine_with(dir, "color_region_fixed.onnx");
  ASSERT_TRUE(engine);
  ASSERT_NE(engine->color_region(), nullptr);
  // Outputs 4, 5, 6 are 1.2, -0.1 and 0.5.
  const RgbImage crop = uniform(40, 60, 128);
  EXPECT_EQ(kit_color(*engine, crop.view()), 0xFF0080u);

  auto& log = tvl::db::test::LogCapture::get();
  const auto mark = log.mark();
  const RgbImage narrow = uniform(7, 100, 128);
  EXPECT_EQ(kit_color(*engine, narrow.view()), std::nullopt);
  EXPECT_EQ(log.since(mark).find("color_region_model"), std::string::npos) << "a small crop is no failure";
}

TEST(KitColor, TheEngineFixtureReadsItsInput) {
  // The engine's own fixture answers the mean of the normalised input on
  // every output: white saturates to 1 and black to 0 on all channels.
  tvl::test::TempDir dir;
  auto engine = engine_with(dir, "color_region_v0.onnx");
  ASSERT_TRUE(engine);
  EXPECT_EQ(kit_color(*engine, uniform(30, 30, 255).view()), 0xFFFFFFu);
  EXPECT_EQ(kit_color(*engine, uniform(300, 20, 0).view()), 0x000000u);
}

TEST(KitColor, ShortOutputAndMissingModelGiveNoColour) {
  auto& log = tvl::db::test::LogCapture::get();
  tvl::test::TempDir short_dir;
  auto engine = engine_with(short_dir, "color_region_short.onnx");
  ASSERT_TRUE(engine);
  const auto mark = log.mark();
  EXPECT_EQ(kit_color(*engine, uniform(20, 20, 10).view()), std::nullopt);
  EXPECT_NE(log.since(mark).find("color_region_model: output too short (6)"), std::string::npos);

  tvl::test::TempDir none_dir;
  auto without = engine_with(none_dir, "");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->color_region(), nullptr);
  EXPECT_EQ(kit_color(*without, uniform(20, 20, 10).view()), std::nullopt);
}
