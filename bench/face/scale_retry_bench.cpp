// The cost of the scale retry on a 150 x 150 headshot whose face fills it,
// with the generated "anchor limit" bright-square models, for each
// detector: one pass that finds nothing (the retry off), and the passes up
// to the one that finds the face (SCRFD: the 2x canvas, the own detector:
// the 3x one). Prints milliseconds per headshot (best and mean of the
// rounds), the model runs on their own, and the cost per retry pass.
//   bench_face_scale_retry MODELS_DIR [rounds]
// MODELS_DIR holds the output of tests/fixtures/make_onnx_models.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "face/local/detector.h"
#include "face/local/install_layout.h"
#include "face/local/local_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace tvl::face::local;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSide = 150;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Timing {
  double best = 1e300;
  double sum = 0.0;
  double model = 0.0;
};

// `rounds` detections of the headshot; false when one fails or finds the
// wrong number of faces.
bool time_detection(loader::LocalEngine& engine, const tvl::imaging::DecodedImage& headshot, ScaleRetry retry,
                    std::size_t want_faces, int rounds, Timing& t) {
  for (int r = 0; r < rounds; ++r) {
    Clock::duration model{};
    const auto start = Clock::now();
    auto faces = detector::detect_faces(engine, headshot, &model, retry);
    const double took = ms(Clock::now() - start);
    if (!faces.ok() || faces->size() != want_faces) return false;
    t.best = std::min(t.best, took);
    t.sum += took;
    t.model += ms(model);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_face_scale_retry MODELS_DIR [rounds]\n");
    return 2;
  }
  const fs::path fixtures = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const auto headshot = tvl::imaging::DecodedImage::rgb8(
      kSide, kSide, tvl::imaging::PixelBuffer<std::uint8_t>(std::size_t{kSide} * kSide * 3, 240));
  struct Detector {
    const char* label;
    const char* fixture;
    const char* file;
    bool scrfd;
    int retry_passes;
  };
  const Detector detectors[] = {
      {"scrfd", "bright_scrfd_anchor_limit.onnx", "scrfd_10g_bnkps.onnx", true, 1},
      {"tvl_face_det_v1", "bright_tvl_face_det_v1_anchor_limit.onnx", "tvl_face_det_v1.onnx", false, 2},
  };
  std::printf("%-16s %-22s %10s %10s %10s\n", "detector", "case", "best ms", "mean ms", "model ms");
  for (const Detector& d : detectors) {
    const fs::path dir = fs::temp_directory_path() / ("bench_scale_retry_" + std::string(d.label));
    fs::create_directories(dir);
    fs::copy_file(fixtures / d.fixture, dir / d.file, fs::copy_options::overwrite_existing);
    fs::copy_file(fixtures / "tvl_face_rec_v0.onnx", dir / "tvl_face_rec_v0.onnx",
                  fs::copy_options::overwrite_existing);
    if (d.scrfd) {
      ::setenv(loader::kFaceDetectorVar, "scrfd", 1);
    } else {
      ::unsetenv(loader::kFaceDetectorVar);
    }
    const loader::LoadConfig config{dir, fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so", {}, {}};
    auto engine = loader::LocalEngine::load(config);
    if (!engine) {
      std::fprintf(stderr, "%s: %s\n", d.label, engine.error().full().c_str());
      return 1;
    }
    // The pool is built by the first detection; keep it out of the figures.
    (*engine)->detector_pool();
    Timing single;
    Timing retried;
    if (!time_detection(**engine, headshot, ScaleRetry::Off, 0, rounds, single) ||
        !time_detection(**engine, headshot, ScaleRetry::SmallPhotos, 1, rounds, retried)) {
      std::fprintf(stderr, "%s: the detection failed or found the wrong faces\n", d.label);
      return 1;
    }
    std::printf("%-16s %-22s %10.2f %10.2f %10.2f\n", d.label, "first pass only", single.best, single.sum / rounds,
                single.model / rounds);
    std::printf("%-16s %-22s %10.2f %10.2f %10.2f\n", d.label,
                (std::to_string(d.retry_passes) + " retry pass(es)").c_str(), retried.best, retried.sum / rounds,
                retried.model / rounds);
    std::printf("%-16s %-22s %10.2f %10.2f\n", d.label, "cost per retry pass",
                (retried.best - single.best) / d.retry_passes, (retried.sum - single.sum) / rounds / d.retry_passes);
    fs::remove_all(dir);
  }
  return 0;
}
