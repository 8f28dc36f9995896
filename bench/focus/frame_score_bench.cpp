// Frame scoring of generated 24 MP JPEGs, ms per photo: the focus check's
// road (the JPEG decoded at the DCT scale that still covers 512 px, then
// fitted to 512 px and scored) against a full decode fitted and scored the
// same way, photo by photo in the same run so a busy machine slows both
// alike. The photos are a few generated patterns copied under many names.
//   bench_focus_frame_score [photos=200] [folder=/tmp]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"
#include "processing/focus/frame_score.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tvl::imaging::DecodedImage;

constexpr std::uint32_t kW = 6000, kH = 4000, kLimit = 512;
constexpr int kPatterns = 4;

DecodedImage pattern(int k) {
  auto image = DecodedImage::zeroed(kW, kH, tvl::imaging::PixelLayout::Rgb8);
  auto& px = image.u8();
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * 3;
      const bool fine = ((x >> (k + 1)) + (y >> (k + 1))) % 2 == 0;
      px[i] = static_cast<std::uint8_t>(fine ? 200 : 40);
      px[i + 1] = static_cast<std::uint8_t>((x * 255) / kW);
      px[i + 2] = static_cast<std::uint8_t>((y * 255) / kH);
    }
  }
  return image;
}

double score_ms(const fs::path& path, bool reduced) {
  const auto start = Clock::now();
  auto decoded = reduced ? tvl::imaging::decode_any_reduced(path, kLimit) : tvl::imaging::decode_any(path);
  if (!decoded) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error().message().c_str());
    std::exit(1);
  }
  const DecodedImage rgb =
      decoded->layout == tvl::imaging::PixelLayout::Rgb8 ? *decoded : tvl::imaging::to_rgb8(*decoded);
  const auto small = tvl::imaging::resize_rgb_to_fit(rgb, kLimit, tvl::imaging::ResizeFilter::Bilinear);
  volatile float score = tvl::processing::focus::frame_score(small).score;
  (void)score;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path dir = fs::path(argc > 2 ? argv[2] : "/tmp") / "tvl-focus-bench";
  fs::create_directories(dir);
  for (int k = 0; k < kPatterns; ++k) {
    auto bytes = tvl::imaging::encode_jpeg(pattern(k), 90, {});
    if (!bytes) return 1;
    std::ofstream(dir / ("seed" + std::to_string(k) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  for (int i = 0; i < photos; ++i) {
    fs::copy_file(dir / ("seed" + std::to_string(i % kPatterns) + ".jpg"), dir / ("p" + std::to_string(i) + ".jpg"),
                  fs::copy_options::overwrite_existing);
  }
  double scaled = 0, full = 0;
  for (int i = 0; i < photos; ++i) {
    const fs::path p = dir / ("p" + std::to_string(i) + ".jpg");
    scaled += score_ms(p, true);
    full += score_ms(p, false);
  }
  std::printf("frame score, %d photos of %ux%u: DCT-scaled decode %.1f ms/photo, full decode %.1f ms/photo (%.1fx)\n",
              photos, kW, kH, scaled / photos, full / photos, full / scaled);
  fs::remove_all(dir);
  return 0;
}
