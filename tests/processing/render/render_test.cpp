// The render pipeline: sizes, the size-cap search, sharpening, watermark
// placement and blending, and the metadata copy through the real ExifTool
// on generated photos (orientation 1 written, a sidecar's orientation left
// out).
#include "processing/render/render.h"

#include <gtest/gtest.h>

#include "exif/exiftool.h"
#include "exif_writer.h"
#include "fixtures.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "platform/child_spawn.h"
#include "raw_fixture.h"

namespace tvl::processing::render {
namespace {

using imaging::DecodedImage;
using imaging::test::TempDir;

// Noise-like content, so JPEG sizes respond to the quality.
DecodedImage busy(std::uint32_t w, std::uint32_t h) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  // The fixed seed gives the same pixels on every run, so encoded sizes repeat and a cap derived
  // from one encoding holds for the next.
  std::uint32_t state = 12345;
  for (auto& v : px) {
    state = state * 1103515245u + 12345u;
    // The top byte is used because this generator wraps at a power of two, where low bits have
    // short periods: the low byte would repeat every 256 values and compress too well.
    v = static_cast<std::uint8_t>(state >> 24);
  }
  return DecodedImage::rgb8(w, h, std::move(px));
}

std::string exiftool() {
  auto tool = exif::exiftool::resolve_exiftool_path();
  EXPECT_TRUE(tool.ok()) << tool.error().message();
  return tool.ok() ? *tool : "exiftool";
}

// Reads one tag as bare text: -s3 drops the tag name and -n turns off ExifTool's wording, so an
// orientation comes back as "6" and not as a phrase. A missing tag gives an empty string, while
// "?" marks a child that could not be run.
std::string tag(const std::filesystem::path& file, const std::string& name) {
  auto run = platform::run_child({exiftool(), {"-s3", "-n", "-" + name, "--", file.string()}});
  if (!run) return "?";
  std::string out = run->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The XMP packet as stored in the file, not ExifTool's printed values
// (which show a true Photo Mechanic flag as "Yes").
std::string xmp_packet(const std::filesystem::path& file) {
  auto run = platform::run_child({exiftool(), {"-b", "-XMP", "--", file.string()}});
  return run ? run->out : "";
}

void set_tags(const std::filesystem::path& file, const std::vector<std::string>& args) {
  platform::ChildCommand c{exiftool(), {"-overwrite_original"}};
  for (const auto& a : args) c.arg(a);
  c.arg("--").arg(file.string());
  auto run = platform::run_child(c);
  // A failure here leaves just this helper and the calling test goes on, so a caller that depends
  // on the tags has to check them itself.
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->err : run.error().message());
}

// The longer side takes the edge and the other keeps the ratio: 4000 * 2048 / 6000 = 1365.3 gives
// 1365, and 800 * 2048 / 1000 = 1638.4 gives 1638. An edge of 0 leaves the size alone.
TEST(Render, LongEdgeSizes) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
    std::int64_t edge;
    bool dont_enlarge;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  const Case cases[] = {
      {"landscape", 6000, 4000, 2048, false, {2048, 1365}},
      {"portrait", 4000, 6000, 2048, false, {1365, 2048}},
      {"small kept", 1000, 800, 2048, true, {1000, 800}},
      {"small enlarged", 1000, 800, 2048, false, {2048, 1638}},
      {"the same edge", 3000, 2000, 3000, false, {3000, 2000}},
      {"square", 900, 900, 300, false, {300, 300}},
      {"no resize", 900, 600, 0, false, {900, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(target_size(c.w, c.h, c.edge, c.dont_enlarge), c.want) << c.label;
}

TEST(Render, TheSizeCapSearchStartsAtSeventy) {
  const DecodedImage image = busy(256, 256);
  const MetadataSource meta{std::nullopt, "/src.jpg", std::nullopt};
  std::vector<int> tried;
  auto plain = encode_jpeg_within(image, meta, 92, 0, std::nullopt, nullptr, EmbedMetadata::No, &tried);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(tried, std::vector<int>{92}) << "no cap: one encoding";
  // The cap is in KiB and both divisions drop the remainder: 100000 bytes would give 97, then 48.
  // Half the uncapped size makes sure that the first try at 92 is too big and a search has to
  // follow.
  const std::int64_t cap = static_cast<std::int64_t>(plain->size()) / 1024 / 2;
  tried.clear();
  auto capped = encode_jpeg_within(image, meta, 92, cap, std::nullopt, nullptr, EmbedMetadata::No, &tried);
  ASSERT_TRUE(capped.ok());
  ASSERT_GE(tried.size(), 2u);
  EXPECT_EQ(tried[1], 70);
  EXPECT_LE(tried.size(), 8u);
  EXPECT_LE(static_cast<std::int64_t>(capped->size()), cap * 1024) << "the cap is really met";
  // Below the floor nothing else is tried: the file is encoded at 40 again.
  tried.clear();
  // Noise of 256 × 256 pixels cannot fit in 1 KiB, yet the call succeeds: a cap out of reach gives
  // a file over the cap, not an error.
  auto floor = encode_jpeg_within(image, meta, 40, 1, std::nullopt, nullptr, EmbedMetadata::No, &tried);
  ASSERT_TRUE(floor.ok());
  EXPECT_EQ(tried, (std::vector<int>{40, 40}));
}

// Case and outer spaces do not matter. Empty text is a valid setting, Off, whereas an unknown word
// gives nullopt, so a caller can tell the two apart.
TEST(Render, SharpenSettingsParse) {
  EXPECT_EQ(parse_sharpen_level("  High "), SharpenLevel::High);
  EXPECT_EQ(parse_sharpen_level(""), SharpenLevel::Off);
  EXPECT_EQ(parse_sharpen_level("STANDARD"), SharpenLevel::Standard);
  EXPECT_EQ(parse_sharpen_level("medium"), std::nullopt);
}

TEST(Render, SharpeningRaisesEdgesAndLeavesFlatAreas) {
  imaging::PixelBuffer<std::uint8_t> px(40 * 10 * 3);
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 40; ++x)
      for (std::size_t c = 0; c < 3; ++c) px[(y * 40 + x) * 3 + c] = x < 20 ? 80 : 160;
  const DecodedImage out = sharpen(DecodedImage::rgb8(40, 10, std::move(px)), SharpenLevel::High);
  EXPECT_LT(out.u8()[(5 * 40 + 19) * 3], 80) << "the dark side of the edge darkens";
  EXPECT_GT(out.u8()[(5 * 40 + 20) * 3], 160) << "the light side lightens";
  // Column 2 is far from the step between columns 19 and 20, so it must keep its exact value; any
  // change here would mean that flat areas or the image border are altered too.
  EXPECT_EQ(out.u8()[(5 * 40 + 2) * 3], 80);
}

// A mark taller than the photo gives negative origins, which must stay signed. Vertically, center
// is (4000 - 6000) / 2 = -1000 and bottom is 4000 - 6000 - 120 = -2120. Names match exactly:
// "Bottom-Left" and "bottom left" are unknown and fall to the bottom-right place.
TEST(Render, WatermarkAnchors) {
  struct Case {
    const char* position;
    std::pair<std::int64_t, std::int64_t> want;
  };
  // 6000 × 4000 with a 6000 px square mark: margin 120.
  const Case cases[] = {
      {"top-left", {120, 120}},       {"top-center", {0, 120}},       {"top-right", {-120, 120}},
      {"center-left", {120, -1000}},  {"center", {0, -1000}},         {"center-right", {-120, -1000}},
      {"bottom-left", {120, -2120}},  {"bottom-center", {0, -2120}},  {"bottom-right", {-120, -2120}},
      {"Bottom-Left", {-120, -2120}}, {"bottom left", {-120, -2120}},
  };
  for (const auto& c : cases) EXPECT_EQ(watermark_origin(c.position, 6000, 4000, 6000, 6000), c.want) << c.position;
}

// The layout of the result tells what happened: Rgba8 means that a mark was drawn, Rgb8 that the
// photo came back without one. A mark that cannot be used must not fail the render.
TEST(Render, WatermarksBlendAndDegradeWithAWarning) {
  TempDir dir;
  imaging::PixelBuffer<std::uint8_t> mark_px(10 * 10 * 3, 255);
  auto mark = imaging::encode_jpeg(DecodedImage::rgb8(10, 10, std::move(mark_px)), 95);
  ASSERT_TRUE(mark.ok());
  imaging::test::write_bytes(dir / "mark.jpg", *mark);
  imaging::PixelBuffer<std::uint8_t> black(100 * 100 * 3, 0);
  const DecodedImage photo = DecodedImage::rgb8(100, 100, std::move(black));

  WatermarkPlacement wm{(dir / "mark.jpg").string(), "top-left", 50, 10};
  const DecodedImage drawn = apply_watermark(photo, wm, "/src.jpg");
  // This has to be fatal, because at() steps four bytes a pixel and would read the wrong places in
  // a three-byte layout.
  ASSERT_EQ(drawn.layout, imaging::PixelLayout::Rgba8);
  auto at = [&](const DecodedImage& img, std::size_t x, std::size_t y) { return img.u8()[(y * 100 + x) * 4]; };
  // White at 50 percent over black is 127.5; the tolerance takes up rounding and the JPEG loss in
  // the mark.
  EXPECT_NEAR(at(drawn, 4, 4), 127, 2) << "half opacity over black";
  EXPECT_EQ(at(drawn, 50, 50), 0);

  wm.opacity_pct = 0;
  EXPECT_EQ(apply_watermark(photo, wm, "/src.jpg").layout, imaging::PixelLayout::Rgb8) << "opacity 0 draws nothing";
  imaging::test::write_bytes(dir / "text.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
  wm = {(dir / "text.png").string(), "center", 100, 100};
  EXPECT_EQ(apply_watermark(photo, wm, "/src.jpg").layout, imaging::PixelLayout::Rgb8);
  wm.image_path = (dir / "missing.png").string();
  EXPECT_EQ(apply_watermark(photo, wm, "/src.jpg").layout, imaging::PixelLayout::Rgb8);
}

imaging::test::ExifFields turned_fields() {
  imaging::test::ExifFields f;
  f.orientation = 6;
  return f;
}

TEST(Render, RenderedCopiesCarryTheMetadataUpright) {
  TempDir dir;
  auto jpeg = imaging::encode_jpeg(busy(300, 200), 90);
  ASSERT_TRUE(jpeg.ok());
  const auto source = dir / "turned.jpg";
  imaging::test::write_bytes(source, imaging::test::with_exif(*jpeg, turned_fields()));
  // The protect flag as the interface writes it ("Yes" is ExifTool's word for True).
  set_tags(source, {"-Artist=Ana Field", "-XMP-dc:Title=Final", "-XMP-photomech:Tagged=Yes"});
  // Makes sure that the source really holds the flag in its stored form, so the same search in the
  // output tests the copy and not the setup.
  ASSERT_NE(xmp_packet(source).find("<photomechanic:Tagged>True</photomechanic:Tagged>"), std::string::npos);

  RenderSettings settings;
  // Orientation 6 shows the stored 300 × 200 pixels as 200 × 300, so the limit has to act on the
  // turned size: 300 becomes 150 and 200 becomes 100.
  settings.max_long_edge = 150;
  settings.sharpen = SharpenLevel::Standard;
  settings.exiftool = exiftool();
  auto bytes = render_for_send(source, settings, std::nullopt, std::nullopt, KeepOrientation::No);
  ASSERT_TRUE(bytes.ok()) << bytes.error().full();
  const auto out = dir / "out.jpg";
  imaging::test::write_bytes(out, *bytes);
  // The pixels are already turned, so a copied 6 would make viewers turn them a second time.
  EXPECT_EQ(tag(out, "Orientation"), "1");
  EXPECT_EQ(tag(out, "Artist"), "Ana Field");
  EXPECT_EQ(tag(out, "XMP-dc:Title"), "Final");
  EXPECT_NE(xmp_packet(out).find("<photomechanic:Tagged>True</photomechanic:Tagged>"), std::string::npos)
      << xmp_packet(out);
  auto decoded = imaging::decode_any(out);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 100u) << "turned upright, then 150 on the longer side";
  EXPECT_EQ(decoded->height, 150u);

  // Keeping the orientation without a crop keeps the stored pixels and tag.
  auto kept = render_for_send(source, settings, std::nullopt, std::nullopt, KeepOrientation::Yes);
  ASSERT_TRUE(kept.ok());
  imaging::test::write_bytes(out, *kept);
  EXPECT_EQ(tag(out, "Orientation"), "6");
}

// The preview's pixels go out as upright, so the sidecar's 8 must not reach the output in either
// the EXIF or the XMP tag, while its other fields must.
TEST(Render, ARawSidecarsOrientationIsLeftOut) {
  TempDir dir;
  auto preview = imaging::encode_jpeg(busy(120, 80), 90);
  ASSERT_TRUE(preview.ok());
  const auto raw = test::raw_with_sidecar(dir.path(), *preview, "From sidecar");
  RenderSettings settings;
  settings.exiftool = exiftool();
  auto bytes = render_for_send(raw, settings, std::nullopt, std::nullopt, KeepOrientation::No);
  ASSERT_TRUE(bytes.ok()) << bytes.error().full();
  const auto out = dir / "out.jpg";
  imaging::test::write_bytes(out, *bytes);
  EXPECT_EQ(tag(out, "Orientation"), "1");
  EXPECT_EQ(tag(out, "XMP-tiff:Orientation"), "1");
  // The title proves that the sidecar was read, so the orientation above was replaced and not just
  // missed along with the whole file.
  EXPECT_EQ(tag(out, "XMP-dc:Title"), "From sidecar");
}

TEST(Render, ExportsWriteTheFileWithTheSourcesTime) {
  TempDir dir;
  auto jpeg = imaging::encode_jpeg(busy(64, 48), 90);
  ASSERT_TRUE(jpeg.ok());
  const auto source = dir / "a.jpg";
  imaging::test::write_bytes(source, *jpeg);
  // Ten days back, so the time of a fresh write cannot pass for the copied one.
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(240);
  std::filesystem::last_write_time(source, when);
  ExportSettings settings;
  settings.max_long_edge = 32;
  const auto target = dir / "export.jpg";
  ASSERT_TRUE(render_to_file(source, target, std::nullopt, std::nullopt, settings).ok());
  EXPECT_EQ(std::filesystem::last_write_time(target), when);
  auto decoded = imaging::decode_any(target);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width, 32u);
  auto missing = render_to_file(dir / "none.jpg", target, std::nullopt, std::nullopt, settings);
  EXPECT_FALSE(missing.ok());
  auto unwritable = render_to_file(source, dir / "no-such-dir" / "x.jpg", std::nullopt, std::nullopt, settings);
  ASSERT_FALSE(unwritable.ok());
  // The message names the target and the step that failed; its wording is part of what callers
  // get.
  EXPECT_EQ(unwritable.error().message(), "writing " + (dir / "no-such-dir" / "x.jpg").string());
}

}  // namespace
}  // namespace tvl::processing::render
