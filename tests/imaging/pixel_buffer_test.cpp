// The pooled, unzeroed decode buffers: blocks are reused and handed back
// when idle, and no decode ever shows pixels a previous photo left in the
// memory it reuses, whole or cut short.
#include "imaging/pixel_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/jpeg_encode.h"
#include "imaging/orientation.h"
#include "imaging/resize.h"

namespace tvl::imaging {
namespace {

using test::TempDir;

constexpr std::size_t kMiB = 1u << 20;

// Settings not named here keep their defaults. Tests that count kept bytes pass an idle time of an
// hour, so that the idle release cannot empty the pool between two of their checks.
BufferPool::Settings settings(std::size_t max_kept, std::chrono::milliseconds idle) {
  BufferPool::Settings s;
  s.max_kept_bytes = max_kept;
  s.idle_release = idle;
  return s;
}

// Polls every 10 ms for at most 5 seconds and returns as soon as the pool is empty. The wait is
// generous because the release happens in its own time, and a slow machine should not fail the
// test.
bool wait_until_empty(const BufferPool& pool) {
  for (int i = 0; i < 500 && pool.kept_bytes() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pool.kept_bytes() == 0;
}

TEST(BufferPool, ReusesABlockForTheNextBufferOfAboutTheSameSize) {
  BufferPool pool(settings(64 * kMiB, std::chrono::hours(1)));
  void* first = pool.acquire(3 * kMiB);
  pool.release(first, 3 * kMiB);
  EXPECT_GE(pool.kept_bytes(), 3 * kMiB);
  void* again = pool.acquire(3 * kMiB - 1000);
  EXPECT_EQ(again, first);
  // Kept bytes count only the blocks waiting in the pool; one that has been handed out no longer
  // counts.
  EXPECT_EQ(pool.kept_bytes(), 0u);
  // A block twice the size asked for stays kept rather than waste half.
  pool.release(again, 3 * kMiB - 1000);
  void* small = pool.acquire(kMiB);
  // The kept block still occupies its address, so a newly allocated one cannot match it by chance.
  EXPECT_NE(small, first);
  pool.release(small, kMiB);
  // Empties the pool at once, without waiting for the idle time.
  pool.release_kept();
  EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(BufferPool, KeepsNoMoreThanItsCeiling) {
  BufferPool pool(settings(8 * kMiB, std::chrono::hours(1)));
  std::vector<void*> blocks;
  // All four blocks are taken before any is given back; otherwise the pool would hand out the same
  // block again and the ceiling would never be reached.
  for (int i = 0; i < 4; ++i) blocks.push_back(pool.acquire(3 * kMiB));
  for (void* b : blocks) pool.release(b, 3 * kMiB);
  // Two blocks make 6 MiB; a third would make 9 and pass the ceiling of 8, so the other two are
  // not kept.
  EXPECT_EQ(pool.kept_bytes(), 6 * kMiB);
  // Small requests never enter the pool.
  void* tiny = pool.acquire(100);
  // There are still 2 MiB free below the ceiling, so it is the small size that keeps this block
  // out, not a lack of room.
  pool.release(tiny, 100);
  EXPECT_EQ(pool.kept_bytes(), 6 * kMiB);
}

TEST(BufferPool, HandsItsBlocksBackOnceIdle) {
  // Nothing is acquired or released while the test waits, so the blocks have to go back without
  // another call to prompt it.
  BufferPool pool(settings(64 * kMiB, std::chrono::milliseconds(20)));
  void* block = pool.acquire(3 * kMiB);
  pool.release(block, 3 * kMiB);
  EXPECT_TRUE(wait_until_empty(pool));
  // and again after the pool was emptied once
  block = pool.acquire(5 * kMiB);
  pool.release(block, 5 * kMiB);
  EXPECT_TRUE(wait_until_empty(pool));
}

TEST(PixelBuffer, ZeroedAndCopiedImagesHoldWhatTheySay) {
  const DecodedImage zero = DecodedImage::zeroed(700, 500, PixelLayout::Rgb16);
  // The size counts samples, not bytes: 700 * 500 * 3 = 1,050,000 values of two bytes each.
  EXPECT_EQ(zero.u16().size(), std::size_t{700} * 500 * 3);
  for (std::uint16_t v : zero.u16()) ASSERT_EQ(v, 0);
  const DecodedImage copy = DecodedImage::rgb8_copy(2, 1, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(std::vector<std::uint8_t>(copy.u8().begin(), copy.u8().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// A picture of one colour that fills memory the next decode may be given.
std::vector<std::uint8_t> solid_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  // Writes every sample, as the buffer's contents are not set beforehand. The size is a multiple
  // of 3, so i + 2 stays inside it.
  for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
  return *encode_jpeg(DecodedImage::rgb8(w, h, std::move(px)), 95);
}

// What a decode gave, in a form that compares as a whole: success, size and every pixel.
struct Outcome {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  bool operator==(const Outcome&) const = default;
};

Outcome outcome(const Result<DecodedImage>& decoded) {
  // A refused decode becomes the default Outcome, so two refusals compare equal. A cut file may
  // thus be refused or partly decoded, as long as each run does the same.
  if (!decoded) return {};
  const DecodedImage rgb = to_rgb8(*decoded);
  return {true, rgb.width, rgb.height, std::vector<std::uint8_t>(rgb.u8().begin(), rgb.u8().end())};
}

// Keeps the leading share of the file: at 0.6, the first 600 of 1000 bytes, so the headers survive
// and the pixel data ends early.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double kept) {
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * kept));
  return bytes;
}

// Scan data overwritten in the middle: libjpeg warns and goes on decoding.
std::vector<std::uint8_t> scrambled(std::vector<std::uint8_t> bytes) {
  // The bytes depend only on their position, so each run meets the same damage. The file must hold
  // at least 128 bytes for the 64 overwritten ones to fit in its second half.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
  return bytes;
}

// Needs source.ppm to be in dir already. The options go between input and output, where convert
// applies them to the picture it has read and to the file it writes; the extension of name selects
// the format.
std::vector<std::uint8_t> converted(const TempDir& dir, const std::string& name, std::vector<std::string> options) {
  std::vector<std::string> argv = {"convert", (dir / "source.ppm").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back((dir / name).string());
  EXPECT_EQ(test::run_tool(argv).status, 0) << name;
  return test::read_bytes(dir / name);
}

// run is called three times per case and must give the same answer each time on its own, so it may
// not use up its input.
struct StaleCase {
  std::string label;
  std::function<Result<DecodedImage>()> run;
};

// Each case runs twice, after a photo of one colour and after one of
// another, both of the case's size: the answers must be the same, so no
// sample the case leaves unwritten can come from the photo before.
TEST(PixelBuffer, ADecodeNeverShowsThePreviousPhotosPixels) {
  TempDir dir;
  // As RGB the two sizes take 460,800 and 3,600 bytes, so both large and small buffers are
  // covered.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{480, 320}, {40, 30}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const DecodedImage source = test::pattern_rgb(w, h);
    test::write_bytes(dir / "source.ppm", test::encode_ppm(source));
    const auto jpeg = converted(dir, "a.jpg", {"-quality", "90"});
    const auto progressive = converted(dir, "b.jpg", {"-quality", "90", "-interlace", "Plane"});
    const auto png = converted(dir, "c.png", {});
    const auto gif = converted(dir, "d.gif", {"-colors", "256"});
    const auto webp = converted(dir, "e.webp", {"-define", "webp:lossless=true"});
    const auto bmp = converted(dir, "f.bmp", {});
    const auto tga = converted(dir, "g.tga", {"-orient", "TopLeft", "-compress", "RLE"});
    const auto tiff = converted(dir, "h.tif", {"-compress", "LZW"});
    const auto ppm = test::encode_ppm(source);
    // The returned function owns its bytes, so the temporaries made by cut and scrambled live as
    // long as the case does.
    const auto bytes = [](std::vector<std::uint8_t> b) {
      return [b = std::move(b)] { return decode_detected(b, {}); };
    };
    DecodeOptions half;
    half.jpeg_min_long_edge = std::max(w, h) / 2;
    // Cases that capture by reference use only locals of this loop pass, which outlive the list.
    // The TGA names its format because such a file has no signature at its start to detect.
    const std::vector<StaleCase> cases = {
        {"jpeg", bytes(jpeg)},
        {"jpeg cut short", bytes(cut(jpeg, 0.6))},
        {"jpeg with damaged scan data", bytes(scrambled(jpeg))},
        {"jpeg at half size", [&] { return decode_detected(jpeg, half); }},
        {"jpeg at half size cut short", [&, c = cut(jpeg, 0.6)] { return decode_detected(c, half); }},
        {"progressive jpeg cut short", bytes(cut(progressive, 0.6))},
        {"png", bytes(png)},
        {"png cut short", bytes(cut(png, 0.6))},
        {"gif cut short", bytes(cut(gif, 0.6))},
        {"webp cut short", bytes(cut(webp, 0.6))},
        {"bmp cut short", bytes(cut(bmp, 0.6))},
        {"tga cut short", [&, c = cut(tga, 0.6)] { return decode_as(c, ImageFormat::Tga, {}); }},
        {"tiff cut short", bytes(cut(tiff, 0.6))},
        {"ppm cut short", bytes(cut(ppm, 0.6))},
        {"turned upright", [&] { return Result<DecodedImage>(apply_orientation(source, 6)); }},
        {"resampled", [&] { return Result<DecodedImage>(resample_u8(source, w - 1, h - 1, ResizeFilter::Lanczos3)); }},
    };
    // Magenta and green are opposites in all three channels, so a leftover sample differs between
    // the two runs whichever channel it belongs to.
    const auto magenta = solid_jpeg(w, h, 255, 0, 255);
    const auto green = solid_jpeg(w, h, 0, 255, 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      (void)decode_detected(magenta, {});
      // The magenta picture is discarded in the statement before, so its memory is free again by
      // the time the case asks for a buffer. Holding on to the result would keep that memory from
      // being reused.
      const Outcome after_magenta = outcome(c.run());
      (void)decode_detected(green, {});
      const Outcome after_green = outcome(c.run());
      // With the pool emptied, the third run cannot be given a kept block. It catches leftovers
      // that look the same after both photos, which comparing the first two runs would not show.
      BufferPool::global().release_kept();
      const Outcome fresh = outcome(c.run());
      EXPECT_TRUE(after_magenta == after_green);
      EXPECT_TRUE(after_magenta == fresh);
    }
  }
}

}  // namespace
}  // namespace tvl::imaging
