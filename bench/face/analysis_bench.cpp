// Full analysis of one 24 MP JPEG (6000 x 4000, read by path, so with the
// orientation step) with the generated "bright square" models, for each
// detector, with the jersey step (the photo decoded whole) and without it
// (decoded at the DCT scale the detector and the face need): decode,
// detect, jersey step, align and embed, each with its model runs on their
// own, the bare ONNX Runtime time, and the total less decoding and the
// model runs. Prints milliseconds per photo (best and mean of the rounds).
//   bench_face_analysis MODELS_DIR [rounds]
// MODELS_DIR holds the output of tests/fixtures/make_onnx_models.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "face/local/install_layout.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "imaging/decode.h"
#include "platform/child_spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace tvl::face::local;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A photo with smooth structure and noise, and one bright face-sized square
// with a bright number below it.
bool write_photo(const fs::path& jpeg) {
  const fs::path ppm = jpeg.string() + ".ppm";
  std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 3);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < px.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const std::size_t pixel = i / 3;
    px[i] = static_cast<std::uint8_t>(((pixel % kWidth) / 48 + (pixel / kWidth) / 32 + (state >> 29)) & 0x7f);
  }
  for (std::uint32_t y = 1200; y < 1800; ++y) {
    for (std::uint32_t x = 2600; x < 3100; ++x) {
      for (int c = 0; c < 3; ++c) px[(std::size_t{y} * kWidth + x) * 3 + c] = 250;
    }
  }
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
  }
  tvl::platform::ChildCommand command{"/usr/bin/cjpeg", {"-quality", "90", "-outfile", jpeg.string(), ppm.string()}};
  auto run = tvl::platform::run_child(command);
  fs::remove(ppm);
  return run.ok() && run->exit_code == 0;
}

struct Totals {
  std::vector<double> total, decode, detect, detect_model, ocr, ocr_model, align, embed, embed_model, models, outside;
};

void line(const char* label, const std::vector<double>& v) {
  const double best = *std::min_element(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  std::printf("  %-36s %8.2f ms best, %8.2f mean\n", label, best, sum / static_cast<double>(v.size()));
}

int run(const fs::path& fixtures, const fs::path& photo, bool scrfd, bool jersey, int rounds) {
  const fs::path dir = fs::temp_directory_path() / (scrfd ? "tvl-bench-scrfd" : "tvl-bench-own");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<std::pair<std::string, std::string>> files = {
      {scrfd ? "bright_scrfd.onnx" : "bright_tvl_face_det_v1.onnx",
       scrfd ? "scrfd_10g_bnkps.onnx" : "tvl_face_det_v1.onnx"},
      {"tvl_face_rec_v0.onnx", "tvl_face_rec_v0.onnx"},
      {"bright_jersey_det.onnx", "tvl_jersey_det_v1.onnx"},
      {"jersey_read_7_sure.onnx", "tvl_jersey_read_v1.onnx"}};
  for (const auto& [from, to] : files) fs::copy_file(fixtures / from, dir / to);
  if (scrfd) {
    ::setenv("TVL_FACE_DETECTOR", "scrfd", 1);
  } else {
    ::unsetenv("TVL_FACE_DETECTOR");
  }
  const loader::LoadConfig config{dir, fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so", {}, {}};
  auto engine = loader::LocalEngine::load(config);
  if (!engine) {
    std::fprintf(stderr, "load failed: %s\n", engine.error().full().c_str());
    return 1;
  }
  Totals t;
  std::size_t faces = 0;
  pipeline::StageTimes sizes;
  for (int i = 0; i < rounds + 1; ++i) {
    pipeline::StageTimes times;
    const auto start = Clock::now();
    auto analysis = pipeline::analyze_file(**engine, photo, !jersey, &times);
    const auto total = Clock::now() - start;
    if (!analysis) {
      std::fprintf(stderr, "analysis failed: %s\n", analysis.error().full().c_str());
      return 1;
    }
    faces = analysis->face_count;
    if (i == 0) continue;  // the first run builds the detector pool
    t.total.push_back(ms(total));
    t.decode.push_back(ms(times.decode));
    t.detect.push_back(ms(times.detect));
    t.detect_model.push_back(ms(times.detect_model));
    t.ocr.push_back(ms(times.ocr));
    t.ocr_model.push_back(ms(times.ocr_model));
    t.align.push_back(ms(times.align));
    t.embed.push_back(ms(times.embed));
    t.embed_model.push_back(ms(times.embed_model));
    t.models.push_back(ms(times.detect_model + times.embed_model + times.ocr_model));
    t.outside.push_back(ms(total - times.detect_model - times.embed_model - times.ocr_model - times.decode));
    sizes = times;
  }
  std::printf("%s detector, %s, %zu face(s), %d rounds; detected at %ux%u, aligned at %ux%u:\n",
              scrfd ? "scrfd" : "own", jersey ? "with the jersey step" : "no jersey step", faces, rounds,
              sizes.detected_at.first, sizes.detected_at.second, sizes.aligned_at.first, sizes.aligned_at.second);
  line("total", t.total);
  line("decode (JPEG + orientation)", t.decode);
  line("detect", t.detect);
  line("  of which the model run", t.detect_model);
  line("jersey step", t.ocr);
  line("  of which the model runs", t.ocr_model);
  line("align", t.align);
  line("embed", t.embed);
  line("  of which the model run", t.embed_model);
  line("bare ONNX Runtime (all model runs)", t.models);
  line("all but decode and the model runs", t.outside);
  if (!jersey) {
    // The same analysis of the photo's bytes, which are decoded whole: what
    // the reduced decodes save.
    std::ifstream in(photo, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> whole;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      if (!pipeline::analyze_image(**engine, bytes, true, std::nullopt)) return 1;
      whole.push_back(ms(Clock::now() - start));
    }
    line("total, the same photo decoded whole", whole);
  }
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODELS_DIR [rounds]\n", argv[0]);
    return 2;
  }
  const fs::path fixtures = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path photo = fs::temp_directory_path() / "tvl-bench-face-24mp.jpg";
  if (!write_photo(photo)) {
    std::fprintf(stderr, "could not make the test photo with cjpeg\n");
    return 1;
  }
  // What each decode of the photo costs: whole, and at the DCT scales the
  // analysis may take.
  std::printf("decodes of the photo (JPEG + orientation), %d rounds:\n", rounds);
  for (const std::uint32_t long_edge : {0u, 640u, 960u, 3000u}) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      const bool ok = long_edge == 0
                          ? tvl::imaging::open_oriented(photo).ok()
                          : tvl::imaging::open_oriented_reduced(photo, long_edge, tvl::imaging::JpegScales::Fast).ok();
      if (!ok) return 1;
      times.push_back(ms(Clock::now() - start));
    }
    const std::string label = long_edge == 0 ? "whole" : "for a longer side of " + std::to_string(long_edge);
    line(label.c_str(), times);
  }
  int rc = 0;
  for (const bool jersey : {true, false}) {
    for (const bool scrfd : {false, true}) {
      if (rc == 0) rc = run(fixtures, photo, scrfd, jersey, rounds);
    }
  }
  fs::remove(photo);
  return rc;
}
