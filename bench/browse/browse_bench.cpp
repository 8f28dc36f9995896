// browse_thumbnail through the real dispatcher on a real database: cold
// (every thumbnail rendered) and warm (every one a cache hit) over
// generated 24 MP JPEGs, with vipsthumbnail on the same files in the same
// run; then RAW stand-ins (TIFF files named .nef whose embedded preview, a
// 1620 x 1080 JPEG as many cameras write, sits in IFD1) against a full
// decode of a 24 MP JPEG, the size of the photo the RAW file holds, best of
// five interleaved rounds.
//   bench_browse_thumbs [photos=200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/pool.h"
#include "exif_writer.h"
#include "features/browse/browse_ride_along.h"
#include "fixtures.h"
#include "imaging/codecs.h"
#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/raw_preview.h"
#include "processing/thumbnails/exiftool_session.h"
#include "processing/thumbnails/render.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A 24 MP photo-like picture: smooth gradients with fine texture, so the
// JPEG is of a realistic size.
std::vector<std::uint8_t> photo_jpeg(int seed, std::uint32_t w = 6000, std::uint32_t h = 4000) {
  tvl::imaging::PixelBuffer<std::uint8_t> rgb(std::size_t{w} * h * 3);
  std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>((x * 255 / w + seed * 7 + (noise & 15)) & 0xFF);
      p[1] = static_cast<std::uint8_t>((y * 255 / h + ((noise >> 4) & 15)) & 0xFF);
      p[2] = static_cast<std::uint8_t>(((x + y) * 128 / (w + h) + ((noise >> 8) & 15)) & 0xFF);
    }
  }
  return *tvl::imaging::encode_jpeg(tvl::imaging::DecodedImage::rgb8(w, h, std::move(rgb)), 90);
}

double run_thumbnails(tvl::test::CommandHarness& harness, const std::vector<fs::path>& files) {
  const auto start = Clock::now();
  for (const auto& f : files) {
    auto answer = harness.invoke("browse_thumbnail", {{"filePath", f.string()}});
    if (!answer.ok) {
      std::fprintf(stderr, "%s: %s\n", f.c_str(), answer.error().c_str());
      std::exit(1);
    }
  }
  return ms_since(start) / static_cast<double>(files.size());
}

double run_vips(const std::vector<fs::path>& files, const fs::path& out) {
  fs::create_directories(out);
  std::vector<std::string> argv = {"vipsthumbnail", "-s", "512", "-o", (out / "%s.jpg[Q=80]").string()};
  for (const auto& f : files) argv.push_back(f.string());
  const auto start = Clock::now();
  if (tvl::imaging::test::run_tool(argv).status != 0) {
    std::fprintf(stderr, "vipsthumbnail failed\n");
    std::exit(1);
  }
  return ms_since(start) / static_cast<double>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  tvl::test::ScopedHome home;
  tvl::test::TempDir data;
  auto pool = tvl::db::open_pool(data.path() / "bench.db");
  if (!pool) return 1;
  tvl::test::CommandHarness harness;
  harness.state().manage(pool.value());

  const fs::path photos = home.home() / "photos";
  fs::create_directories(photos);
  std::vector<fs::path> jpegs, raws;
  const int distinct = 8;  // encoded once each, copied to the other names
  std::vector<std::vector<std::uint8_t>> bodies;
  for (int i = 0; i < distinct; ++i) bodies.push_back(photo_jpeg(i));
  for (int i = 0; i < count; ++i) {
    const fs::path jpg = photos / ("IMG_" + std::to_string(1000 + i) + ".JPG");
    tvl::imaging::test::write_bytes(jpg, bodies[static_cast<std::size_t>(i % distinct)]);
    jpegs.push_back(jpg);
  }
  constexpr int kRounds = 5;
  const int raw_count = std::max(4 * kRounds, count / 4);
  const auto preview = photo_jpeg(99, 1620, 1080);
  for (int i = 0; i < raw_count; ++i) {
    const fs::path raw = photos / ("DSC_" + std::to_string(1000 + i) + ".NEF");
    tvl::imaging::test::write_bytes(raw, tvl::imaging::test::tiff_with_preview(preview, 1));
    raws.push_back(raw);
  }
  std::printf("%d JPEGs of 6000x4000 (%.1f MB each), %d RAW stand-ins\n", count,
              static_cast<double>(bodies[0].size()) / 1e6, raw_count);

  const double cold = run_thumbnails(harness, jpegs);
  const double warm = run_thumbnails(harness, jpegs);
  const double vips = run_vips(jpegs, home.home() / "vips");
  std::printf("browse_thumbnail cold   %7.1f ms/photo (%.2fx vipsthumbnail)\n", cold, cold / vips);
  std::printf("browse_thumbnail warm   %7.2f ms/photo\n", warm);
  std::printf("vipsthumbnail           %7.1f ms/photo\n", vips);

  // RAW stand-ins against a full decode of a 24 MP JPEG, in rounds that
  // interleave the two so that a busy machine slows both alike; each figure
  // is the best round. The parts of the route: the preview found and
  // decoded natively, the same through a kept ExifTool (the road of files
  // the reader cannot walk), and the render without the command around it.
  const auto per_round = static_cast<std::size_t>(raw_count / kRounds);
  // The warm pass left focus rescoring in the background; it must not
  // compete with what is measured next.
  tvl::commands::browse_thumbs::wait_for_ride_alongs();
  const auto best = [](double& slot, double value) { slot = std::min(slot, value); };
  double full = 1e30, raw_cold = 1e30, native = 1e30, extract = 1e30, render = 1e30;
  for (std::size_t round = 0; round < kRounds; ++round) {
    const std::vector<fs::path> batch(raws.begin() + static_cast<std::ptrdiff_t>(round * per_round),
                                      raws.begin() + static_cast<std::ptrdiff_t>((round + 1) * per_round));
    const auto start = Clock::now();
    if (!tvl::imaging::decode_any(jpegs[round % jpegs.size()])) return 1;
    best(full, ms_since(start));
    best(raw_cold, run_thumbnails(harness, batch));
    const auto native_start = Clock::now();
    for (const auto& raw : batch) {
      auto found = tvl::imaging::read_raw_preview(raw, 512);
      tvl::imaging::DecodeOptions options;
      options.jpeg_min_long_edge = 512;
      if (!found || !tvl::imaging::decode_as(found->jpeg, tvl::imaging::ImageFormat::Jpeg, options)) return 1;
    }
    best(native, ms_since(native_start) / static_cast<double>(batch.size()));
    const auto extract_start = Clock::now();
    for (const auto& raw : batch) {
      if (!tvl::processing::thumbnails::raw_preview_via_session("/usr/bin/exiftool", raw, 512)) return 1;
    }
    best(extract, ms_since(extract_start) / static_cast<double>(batch.size()));
    const auto render_start = Clock::now();
    for (const auto& raw : batch) {
      if (!tvl::processing::thumbnails::render_thumbnail(raw, home.home() / "render.jpg", "/usr/bin/exiftool")) {
        return 1;
      }
    }
    best(render, ms_since(render_start) / static_cast<double>(batch.size()));
  }
  std::printf("full decode of a 24 MP JPEG %7.1f ms\n", full);
  std::printf("  preview read and decode, native       %7.1f ms/photo\n", native);
  std::printf("  preview extract and decode, ExifTool  %7.1f ms/photo\n", extract);
  std::printf("  render_thumbnail alone                %7.1f ms/photo\n", render);
  std::printf("RAW thumbnail from preview  %7.1f ms/photo (%.1fx faster than the full decode)\n", raw_cold,
              full / raw_cold);
  tvl::commands::browse_thumbs::wait_for_ride_alongs();
  return 0;
}
