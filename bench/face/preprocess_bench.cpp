// Face preprocessing of a 6000 x 4000 RGB photo on the calling thread:
//   own detector: half-pixel linear pre-shrink to 2500 px, area resize to
//   960 and the grey 960 x 960 letterbox;
//   SCRFD: the bilinear resize of the imaging library to 640 and the black
//   640 x 640 letterbox;
//   the jersey scan's bilinear resize to 640, from the photo (as with
//   SCRFD, whose letterbox it shares) and from the own pre-shrink;
//   the two aligners on 20 faces.
// Prints milliseconds per photo (best and mean of the rounds) and checksums
// of the resampled bytes, which a faster resampler must leave as they are. With
// "baseline" the resamplers run their x86-64 baseline code even where the
// CPU has AVX2, with "avx2" no code beyond AVX2 (where the CPU has AVX-512);
// any other word runs only the cases whose label holds it.
//   bench_face_preprocess [rounds] [baseline | avx2] [word]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "face/local/aligner.h"
#include "face/local/tvl_align.h"
#include "face/local/tvl_align_resize.h"
#include "imaging/resize.h"

namespace {

using namespace tvl::face::local;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr int kFaces = 20;

std::vector<std::uint8_t> photo() {
  std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < px.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // Smooth structure plus some noise, like a real photo.
    const std::size_t pixel = i / 3;
    px[i] = static_cast<std::uint8_t>((pixel % kWidth) / 24 + (pixel / kWidth) / 16 + (state >> 28));
  }
  return px;
}

// The resized image copied into a side x side canvas filled with `fill`, at
// column x and row y, as the detectors compose their input.
void letterbox(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, std::uint32_t side,
               std::uint8_t fill, std::uint32_t x, std::uint32_t y, std::vector<std::uint8_t>& canvas) {
  canvas.assign(std::size_t{side} * side * 3, fill);
  for (std::uint32_t r = 0; r < height; ++r) {
    std::memcpy(canvas.data() + (std::size_t{r + y} * side + x) * 3, pixels.data() + std::size_t{r} * width * 3,
                std::size_t{width} * 3);
  }
}

const char* g_only = nullptr;

void report(const char* label, int rounds, const std::function<void()>& work) {
  if (g_only != nullptr && std::strstr(label, g_only) == nullptr) return;
  double best = 1e30;
  double total = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ms);
    total += ms;
  }
  std::printf("  %-44s %7.2f ms/photo best, %7.2f mean\n", label, best, total / rounds);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "baseline") == 0) {
      tvl_align::use_kernels(tvl_align::Kernels::Baseline);
      tvl::imaging::use_resize_kernels(tvl::imaging::ResizeKernels::Baseline);
      std::printf("  (baseline code)\n");
    } else if (std::strcmp(argv[i], "avx2") == 0) {
      tvl::imaging::use_resize_kernels(tvl::imaging::ResizeKernels::Avx2);
      std::printf("  (AVX2 code at most)\n");
    } else if (std::atoi(argv[i]) > 0) {
      rounds = std::atoi(argv[i]);
    } else {
      g_only = argv[i];
    }
  }
  const auto src = photo();
  std::vector<std::uint8_t> canvas;

  report("own 960: pre-shrink 2500 (linear)", rounds, [&] {
    auto work = tvl_align::resize_linear(src, kWidth, kHeight, 2500, 1666, tvl_align::LinearMode::HalfPixel);
    std::fprintf(stderr, "%s", work.pixels.empty() ? "!" : "");
  });
  const auto work = tvl_align::resize_linear(src, kWidth, kHeight, 2500, 1666, tvl_align::LinearMode::HalfPixel);
  // The detector's letterbox: the area resize written into the grey canvas.
  const auto own_letterbox = [&](const RgbImage& image) {
    canvas.assign(std::size_t{960} * 960 * 3, 114);
    tvl_align::resize_area_into(image.pixels, image.width, image.height, 960, 640,
                                std::span(canvas).subspan(std::size_t{160} * 960 * 3), std::size_t{960} * 3);
  };
  report("own 960: area 2500x1666 -> 960x640 + letterbox", rounds, [&] { own_letterbox(work); });
  report("own 960: whole path", rounds, [&] {
    own_letterbox(tvl_align::resize_linear(src, kWidth, kHeight, 2500, 1666, tvl_align::LinearMode::HalfPixel));
  });
  {
    // A checksum of the own detector's input, so that a faster resampler
    // can be seen to give the same bytes.
    auto pre = tvl_align::resize_linear(src, kWidth, kHeight, 2500, 1666, tvl_align::LinearMode::HalfPixel);
    auto small = tvl_align::resize_area(pre.pixels, pre.width, pre.height, 960, 640);
    auto direct = tvl_align::resize_area(src, kWidth, kHeight, 960, 640);
    std::uint64_t hash = 1469598103934665603ull;
    for (const auto* image : {&pre, &small, &direct}) {
      for (std::uint8_t b : image->pixels) hash = (hash ^ b) * 1099511628211ull;
    }
    own_letterbox(pre);
    if (!std::equal(small.pixels.begin(), small.pixels.end(), canvas.begin() + std::size_t{160} * 960 * 3)) {
      std::printf("  the letterbox differs from the resized image\n");
    }
    std::printf("  checksum of the resampled images: %016llx\n", static_cast<unsigned long long>(hash));
  }
  report("area 6000x4000 -> 960x640 without pre-shrink", rounds, [&] {
    auto small = tvl_align::resize_area(src, kWidth, kHeight, 960, 640);
    letterbox(small.pixels, small.width, small.height, 960, 114, 0, 160, canvas);
  });
  const auto decoded = tvl::imaging::DecodedImage::rgb8_copy(kWidth, kHeight, src);
  {
    const auto small = tvl::imaging::resample_u8(decoded, 640, 426, tvl::imaging::ResizeFilter::Bilinear);
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t b : small.u8()) hash = (hash ^ b) * 1099511628211ull;
    std::printf("  checksum of the bilinear 640 resize: %016llx\n", static_cast<unsigned long long>(hash));
  }
  report("scrfd 640: bilinear -> 640x426 + letterbox", rounds, [&] {
    auto small = tvl::imaging::resample_u8(decoded, 640, 426, tvl::imaging::ResizeFilter::Bilinear);
    letterbox(small.u8(), small.width, small.height, 640, 0, 0, 0, canvas);
  });

  report("jersey 640: bilinear from the photo", rounds, [&] {
    auto small = tvl::imaging::resample_u8(decoded, 640, 426, tvl::imaging::ResizeFilter::Bilinear);
    std::fprintf(stderr, "%s", small.u8().empty() ? "!" : "");
  });
  const auto shrunk = tvl::imaging::DecodedImage::rgb8(work.width, work.height, work.pixels);
  report("jersey 640: bilinear from the own pre-shrink", rounds, [&] {
    auto small = tvl::imaging::resample_u8(shrunk, 640, 426, tvl::imaging::ResizeFilter::Bilinear);
    std::fprintf(stderr, "%s", small.u8().empty() ? "!" : "");
  });

  std::vector<Landmarks> faces;
  for (int f = 0; f < kFaces; ++f) {
    Landmarks lm = FACE_TEMPLATE_112;
    const float scale = 1.5f + 0.25f * static_cast<float>(f % 7);
    for (auto& p : lm)
      p = {p.x * scale + 250.0f * static_cast<float>(f % 5) + 300.0f,
           p.y * scale + 700.0f * static_cast<float>(f / 5) + 200.0f};
    faces.push_back(lm);
  }
  report("align 20 faces (own, fixed point)", rounds, [&] {
    for (const auto& lm : faces) (void)tvl_align::align_face(src, kWidth, kHeight, lm);
  });
  report("align 20 faces (scrfd, single precision)", rounds, [&] {
    for (const auto& lm : faces) (void)aligner::align_face(src, kWidth, kHeight, lm);
  });
  return 0;
}
