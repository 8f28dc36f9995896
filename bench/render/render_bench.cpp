// Render-for-send of generated 24 MP JPEGs to 2048 px with Standard
// sharpening and a watermark, one photo after another as the send job's
// worker does, beside `vips thumbnail` + `vips sharpen` of the same files in
// the same run (each photo alternately, so a busy machine slows both alike).
// Metadata copying is left out of both (no ExifTool), so the figures compare
// pixel work. Prints ms per photo for each and their ratio.
//   bench_render <folder-for-fixtures> [count=100]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.h"
#include "imaging/jpeg_encode.h"
#include "processing/render/render.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tvl::imaging::DecodedImage;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Smooth gradients with fine noise, as detailed as a photo for the encoder.
DecodedImage scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  tvl::imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      const int noise = static_cast<int>(state >> 27) - 16;
      const std::size_t i = (std::size_t{y} * w + x) * 3;
      px[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / w) + noise, 0, 255));
      px[i + 1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / h) + noise, 0, 255));
      px[i + 2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>((x + y + seed * 97) % 256) + noise, 0, 255));
    }
  return DecodedImage::rgb8(w, h, std::move(px));
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  tvl::imaging::test::write_bytes(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_render <folder> [count=100]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 100;
  fs::create_directories(dir);
  // Four distinct pictures, copied to `count` files.
  std::vector<fs::path> photos;
  for (int i = 0; i < count; ++i) {
    const fs::path p = dir / ("photo_" + std::to_string(i) + ".jpg");
    if (!fs::exists(p)) {
      if (i < 4) {
        auto bytes = tvl::imaging::encode_jpeg(scene(6000, 4000, static_cast<std::uint32_t>(i)), 90);
        if (!bytes) return 1;
        write(p, *bytes);
      } else {
        fs::copy_file(dir / ("photo_" + std::to_string(i % 4) + ".jpg"), p);
      }
    }
    photos.push_back(p);
  }
  const fs::path mark = dir / "mark.jpg";
  if (!fs::exists(mark)) write(mark, *tvl::imaging::encode_jpeg(scene(400, 200, 9), 90));

  tvl::processing::render::RenderSettings settings;
  settings.max_long_edge = 2048;
  settings.jpeg_quality = 90;
  settings.sharpen = tvl::processing::render::SharpenLevel::Standard;
  settings.watermark = tvl::processing::render::WatermarkPlacement{mark.string(), "bottom-right", 60, 20};

  double ours = 0, theirs = 0;
  for (const auto& p : photos) {
    const auto start = Clock::now();
    auto out = tvl::processing::render::render_for_send(p, settings, std::nullopt, std::nullopt,
                                                        tvl::processing::render::KeepOrientation::No);
    if (!out) {
      std::fprintf(stderr, "%s: %s\n", p.c_str(), out.error().full().c_str());
      return 1;
    }
    ours += ms_since(start);

    const auto vips_start = Clock::now();
    const std::string small = (dir / "vips-small.v").string();
    if (tvl::imaging::test::run_tool({"vips", "thumbnail", p.string(), small, "2048"}).status != 0 ||
        tvl::imaging::test::run_tool({"vips", "sharpen", small, (dir / "vips-out.jpg").string() + "[Q=90]"}).status !=
            0) {
      std::fprintf(stderr, "vips failed on %s\n", p.c_str());
      return 1;
    }
    theirs += ms_since(vips_start);
  }
  std::printf("render_for_send 24 MP -> 2048 px, sharpen standard, watermark: %.1f ms/photo\n", ours / count);
  std::printf("vips thumbnail + vips sharpen:                               %.1f ms/photo\n", theirs / count);
  std::printf("ratio ours / vips: %.2f (%d photos)\n", ours / theirs, count);
  return 0;
}
