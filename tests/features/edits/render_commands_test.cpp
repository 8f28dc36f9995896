// The edit mode's render commands through the real dispatcher: histograms
// and automatic values of generated frames, the white-balance pick, the
// preview and before files with their reuse and pruning, the size of the
// base, RAW files through their embedded preview, and the tilt command.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "edits_fixture.h"
#include "exif_writer.h"
#include "fixtures.h"
#include "processing/adjust/kernel.h"
#include "processing/thumbnails/previews.h"

namespace tvl::features::edits::test {
namespace {

namespace fs = std::filesystem;

// With all the other sliders at zero, two renders of one photo can differ only by the exposure
// asked for.
Json neutral(float exposure = 0) {
  return {{"temp", 0},    {"tint", 0},   {"exposure", exposure}, {"contrast", 0}, {"highlights", 0},
          {"shadows", 0}, {"whites", 0}, {"blacks", 0},          {"vibrance", 0}, {"saturation", 0}};
}

// Adds pictures with known pixels and a view of the preview folder. The tests that depend on exact
// levels use ppm or flat, since the JPEG from photo may shift a value by a little.
class EditRenders : public EditCommands {
 protected:
  // A lossless PPM, so every pixel value is exact.
  std::string ppm(const std::string& name, std::uint32_t w, std::uint32_t h,
                  std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)> at) {
    // Widening the width first makes the whole product std::size_t, so it cannot wrap at 32 bits.
    imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto c = at(x, y);
        // Pixels lie row by row with three bytes each: in a picture 4 wide, the pixel at x 1, y 2
        // starts at (2 * 4 + 1) * 3 = 27.
        std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 3));
      }
    const auto p = dir_.path() / name;
    imaging::test::write_bytes(p, imaging::test::encode_ppm(imaging::DecodedImage::rgb8(w, h, std::move(px))));
    return p.string();
  }
  std::string flat(const std::string& name, std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
    return ppm(name, w, h, [c](std::uint32_t, std::uint32_t) { return c; });
  }
  static fs::path previews() { return *processing::thumbnails::app_cache_dir() / "adjust-previews"; }
  static std::size_t files_named(const std::string& prefix) {
    std::size_t n = 0;
    // The folder may not exist before the first render, and directory_iterator would throw on it.
    // No folder counts as no files.
    if (!fs::exists(previews())) return 0;
    for (const auto& e : fs::directory_iterator(previews()))
      if (e.path().filename().string().starts_with(prefix)) ++n;
    return n;
  }
};

TEST_F(EditRenders, HistogramsCountBinsAndClipping) {
  const std::string white = flat("white.ppm", 1, 1, {255, 255, 255});
  const Json h = ok("adjust_histogram", {{"filePath", white}});
  EXPECT_EQ(h["r"][63], 1);
  EXPECT_EQ(h["luma"][63], 1);
  EXPECT_EQ(h["clip_hi"], Json::parse("[1.0,1.0,1.0]"));
  EXPECT_EQ(h["clip_lo"], Json::parse("[0.0,0.0,0.0]"));
  EXPECT_EQ(h["total"], 1);
  const Json mixed = ok("adjust_histogram", {{"filePath", flat("mixed.ppm", 2, 1, {1, 2, 254})}});
  // One picture shows both limits: a level of 1 already counts as clipped dark and 2 does not,
  // while 254 counts as clipped bright. The values are shares for each channel, so two clipped
  // pixels of two read 1.0, not 2.
  EXPECT_EQ(mixed["clip_lo"], Json::parse("[1.0,0.0,0.0]"));
  EXPECT_EQ(mixed["clip_hi"], Json::parse("[0.0,0.0,1.0]"));
  EXPECT_EQ(mixed["g"][0], 2);
}

TEST_F(EditRenders, LargePhotosAreMeasuredOnA1600PixelBase) {
  const std::string big = photo("big.jpg", 3000, 2000, 90, 90, 90);
  // The total counts the pixels of the reduced base, not of the photo: 3000x2000 becomes
  // 1600x1066, the short side cut down from 1066.67.
  EXPECT_EQ(ok("adjust_histogram", {{"filePath", big}})["total"], 1600 * 1066);
  const Json cropped =
      ok("adjust_histogram",
         {{"filePath", big},
          {"crop", {{"crop_x", 0}, {"crop_y", 0}, {"crop_w", 0.5}, {"crop_h", 0.5}, {"rotation_deg", 0}}}});
  // The crop is a fraction of the reduced base, so half of each side leaves 800 by 533 pixels.
  EXPECT_EQ(cropped["total"], 800 * 533);
}

TEST_F(EditRenders, AutoValuesFollowTheBrightnessDistribution) {
  // A flat grey has a single brightness and so no spread at all. Whites and blacks therefore move
  // apart by the same amount and the contrast rises. Only the exposure gets a tolerance.
  const Json grey = ok("adjust_auto", {{"filePath", flat("grey.ppm", 8, 8, {128, 128, 128})}});
  EXPECT_EQ(grey["whites"], 40.0);
  EXPECT_EQ(grey["blacks"], -40.0);
  EXPECT_EQ(grey["contrast"], 40.0);
  EXPECT_NEAR(grey["exposure"].get<double>(), -0.55, 0.01);
  EXPECT_EQ(grey["vibrance"], 25.0);
  EXPECT_EQ(grey["curve"], Json::array());
  EXPECT_EQ(grey.size(), 13u) << "the twelve sliders and the curve, no path: " << grey.dump();
  EXPECT_FALSE(grey.contains("file_path"));
  // On pure black the exposure stays at 0 rather than running to an extreme, and only the shadows
  // are lifted.
  const Json black = ok("adjust_auto", {{"filePath", flat("black.ppm", 8, 8, {0, 0, 0})}});
  EXPECT_EQ(black["shadows"], 40.0);
  EXPECT_EQ(black["exposure"], 0.0);
  EXPECT_EQ(black["vibrance"], 0.0) << "no pixel counted for saturation";
}

TEST_F(EditRenders, TheWhiteBalancePickNeutralisesTheSpot) {
  const std::string warm = flat("warm.ppm", 40, 30, {130, 120, 110});
  // The position is given as fractions of the picture, and 1 still counts as inside: the far
  // corner is answered here, while 1.0001 is refused below.
  const Json wb = ok("adjust_sample_wb", {{"filePath", warm}, {"x", 1}, {"y", 1}});
  processing::adjust::AdjustRecord r;
  r.sliders.temp = wb["temp"].get<float>();
  r.sliders.tint = wb["tint"].get<float>();
  // The picked values are proved by use: running the same colour through the adjustment must bring
  // red and blue to within one level of green.
  const auto out = processing::adjust::apply_adjustments(imaging::DecodedImage::rgb8(1, 1, {130, 120, 110}), r);
  EXPECT_NEAR(out.u8()[0], out.u8()[1], 1);
  EXPECT_NEAR(out.u8()[2], out.u8()[1], 1);

  EXPECT_EQ(fails("adjust_sample_wb", {{"filePath", warm}, {"x", 1.0001}, {"y", 0}}), "click landed outside the photo");
  EXPECT_EQ(fails("adjust_sample_wb", {{"filePath", flat("w.ppm", 8, 8, {255, 255, 255})}, {"x", 0.5}, {"y", 0.5}}),
            "Pick a mid-grey that isn't black or blown out");
  const Json green = ok("adjust_sample_wb", {{"filePath", flat("g.ppm", 8, 8, {0, 160, 0})}, {"x", 0}, {"y", 0}});
  EXPECT_EQ(green["temp"], nullptr) << "no temperature without red and blue";
}

TEST_F(EditRenders, PreviewsAreReusedWhileTheirKeyAndFileStay) {
  const std::string p = photo("a.jpg", 64, 48, 100, 110, 120);
  const Json first = ok("adjust_preview", {{"filePath", p}, {"adjust", neutral(0.1f)}});
  // The key is built from values printed with three decimals. 0.1 and 0.1004 both give 0.100 and
  // share a render, while 0.1006 below gives 0.101 and needs a new one.
  const Json again = ok("adjust_preview", {{"filePath", p}, {"adjust", neutral(0.1004f)}});
  EXPECT_EQ(first, again) << "0.1004 prints as 0.100";
  EXPECT_EQ(files_named("preview-"), 1u);
  const Json moved = ok("adjust_preview", {{"filePath", p}, {"adjust", neutral(0.1006f)}});
  EXPECT_NE(moved["path"], first["path"]);
  // The file goes away without the cache being told. Reuse therefore has to check the disk as well
  // as the key, or it would answer a path that leads nowhere.
  fs::remove(moved["path"].get<std::string>());
  const Json redone = ok("adjust_preview", {{"filePath", p}, {"adjust", neutral(0.1006f)}});
  EXPECT_NE(redone["path"], moved["path"]) << "a deleted file is rendered again";
  EXPECT_TRUE(fs::exists(redone["path"].get<std::string>()));
  // A photo this small is not reduced, so the histogram sent with the preview counts all of its
  // pixels.
  EXPECT_EQ(redone["histogram"]["total"], 64 * 48);
}

TEST_F(EditRenders, TheFolderKeepsFourPreviewsAndEveryBeforeFrame) {
  const std::string p = photo("a.jpg", 32, 24, 100, 110, 120);
  // Written first, the before frame is the oldest file in the folder. Pruning that went by age
  // alone, without looking at the name, would delete it.
  const std::string before = ok("adjust_before", {{"filePath", p}});
  // Exposures of 0.5 to 2.5 give five different keys and so five renders, one more than the folder
  // keeps.
  for (int i = 1; i <= 5; ++i) ok("adjust_preview", {{"filePath", p}, {"adjust", neutral(0.5f * i)}});
  EXPECT_EQ(files_named("preview-"), 4u);
  EXPECT_TRUE(fs::exists(before));
}

TEST_F(EditRenders, BeforeFramesReplaceTheirPredecessor) {
  const std::string p = photo("a.jpg", 32, 24, 100, 110, 120);
  const std::string one = ok("adjust_before", {{"filePath", p}});
  EXPECT_EQ(ok("adjust_before", {{"filePath", p}}), one);
  // A crop of the right half changes what the before frame shows, so the frame made without a crop
  // no longer fits and its file is removed.
  const Json crop = {{"crop_x", 0.5}, {"crop_y", 0}, {"crop_w", 0.5}, {"crop_h", 1}, {"rotation_deg", 0}};
  const std::string two = ok("adjust_before", {{"filePath", p}, {"crop", crop}});
  EXPECT_NE(two, one);
  EXPECT_FALSE(fs::exists(one));
  EXPECT_TRUE(fs::exists(two));
}

TEST_F(EditRenders, UndecodableFilesFailEveryRenderAndWriteNothing) {
  const auto broken = dir_.path() / "broken.jpg";
  // The first bytes are those of a JPEG, so the file looks like one but holds no picture to
  // decode.
  imaging::test::write_bytes(broken, {0xFF, 0xD8, 0xFF, 0x00});
  for (const char* cmd : {"adjust_warm", "adjust_histogram", "adjust_auto", "adjust_before"}) {
    EXPECT_EQ(fails(cmd, {{"filePath", broken.string()}}).rfind("decode " + broken.string() + ": ", 0), 0u) << cmd;
  }
  // Checked apart from the loop because this command also needs the adjust argument.
  EXPECT_EQ(fails("adjust_preview", {{"filePath", broken.string()}, {"adjust", neutral()}})
                .rfind("decode " + broken.string(), 0),
            0u);
  // Both counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(files_named("preview-") + files_named("before-"), 0u);
}

TEST_F(EditRenders, RawFilesRenderFromTheirEmbeddedPreview) {
  // A RAW stand-in whose only picture is its embedded JPEG, as a camera writes.
  // Varied content, so the preview is larger than the smallest one taken.
  imaging::PixelBuffer<std::uint8_t> px(64 * 48 * 3);
  // Neighbouring bytes differ by 138 modulo 251, which makes the picture close to noise, and JPEG
  // can shrink that only a little.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7919) % 251);
  auto preview = imaging::encode_jpeg(imaging::DecodedImage::rgb8(64, 48, std::move(px)), 90);
  ASSERT_TRUE(preview.ok());
  const auto raw = dir_.path() / "frame.nef";
  imaging::test::write_bytes(raw, imaging::test::tiff_with_preview(*preview, 6));
  EXPECT_EQ(ok("adjust_warm", {{"filePath", raw.string()}}), nullptr);
  const Json h = ok("adjust_histogram", {{"filePath", raw.string()}});
  EXPECT_EQ(h["total"], 64 * 48);
  // Orientation 6 turns the preview upright for the crop's coordinates.
  const Json left_half =
      ok("adjust_histogram",
         {{"filePath", raw.string()},
          {"crop", {{"crop_x", 0}, {"crop_y", 0}, {"crop_w", 1}, {"crop_h", 0.5}, {"rotation_deg", 0}}}});
  // Upright the preview is 48 wide and 64 high, so the full width and half the height leave 48 by
  // 32 pixels.
  EXPECT_EQ(left_half["total"], 48 * 32);
  const Json shown = ok("adjust_preview", {{"filePath", raw.string()}, {"adjust", neutral(1)}});
  EXPECT_TRUE(fs::exists(shown["path"].get<std::string>()));
}

TEST_F(EditRenders, StraighteningAnswersTheTiltOrNull) {
  const double rad = 3 * std::numbers::pi / 180;
  const std::string tilted = ppm("tilted.ppm", 300, 200, [rad](std::uint32_t x, std::uint32_t y) {
    // The signed distance of a pixel from a line through the centre that is tilted by 3 degrees.
    // Pixels at the same distance get the same grey, which draws parallel stripes along that line.
    const double across = -std::sin(rad) * (x - 150.0) + std::cos(rad) * (y - 100.0);
    // One stripe repeats every 32 pixels. Doubling the sine and clamping it flattens the crests
    // and steepens the edges, and the grey then stays between 40 and 220.
    const double wave = std::clamp(2 * std::sin(2 * std::numbers::pi * across / 32.0), -1.0, 1.0);
    const auto v = static_cast<std::uint8_t>(130 + 90 * wave);
    return std::array<std::uint8_t, 3>{v, v, v};
  });
  const Json tilt = ok("crop_auto_straighten", {{"filePath", tilted}});
  EXPECT_NEAR(tilt.get<double>(), 3.0, 0.3);
  // The measured float in its own shortest form, not widened first.
  char shortest[32];
  // to_chars writes the shortest text that restores the float but no terminating zero, so the
  // string is built from the two pointers. A float widened before sending would carry extra digits
  // and differ from the value parsed back.
  const auto end = std::to_chars(shortest, shortest + sizeof shortest, static_cast<float>(tilt.get<double>())).ptr;
  EXPECT_EQ(tilt.get<double>(), std::stod(std::string(shortest, end))) << dump_json(tilt);
  // A flat picture has no edges to measure. The answer is null and not 0, which would claim a
  // level horizon.
  EXPECT_EQ(ok("crop_auto_straighten", {{"filePath", flat("level.ppm", 40, 40, {90, 90, 90})}}), nullptr);
  const std::string missing = (dir_.path() / "missing.jpg").string();
  // A file that is not there is refused on opening, with the system's reason, and not with the
  // decode message.
  EXPECT_EQ(fails("crop_auto_straighten", {{"filePath", missing}}),
            "opening " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace tvl::features::edits::test
