// A detection run of one job over generated 24 MP JPEGs (6000 x 4000, one
// bright square that the fixture detector finds as a face) on a real
// database, through run_detect_job with its six photos in flight. Then the
// same photos analysed one by one with the stage timer, for the share of
// time outside the model runs.
//   bench_detect_run <work-dir with models/> <libonnxruntime.so> [photos]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/state.h"
#include "db/pool.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "processing/detect_run/run.h"

namespace fs = std::filesystem;
using tvl::face::local::loader::LocalEngine;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// Discards each event passed to emit, so the timed run spends nothing on delivering progress to a
// window.
class QuietApp : public tvl::AppHandle {
 public:
  void emit(tvl::EventName, const tvl::Json&) override {}

 protected:
  void exit_process(int code) override { std::exit(code); }
  void restart_process() override { std::exit(0); }
};

// Writes the picture uncompressed first, then has cjpeg encode it. The result tells whether the
// command exited with zero; the large intermediate file is removed in either case.
bool write_photo(const fs::path& jpeg) {
  const fs::path ppm = jpeg.string() + ".ppm";
  {
    // The stream lives in its own block so that it is flushed and closed before cjpeg opens the
    // file; otherwise the last rows could still sit in its buffer.
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<char> row(std::size_t{kWidth} * 3);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const bool square = x >= 2400 && x < 3200 && y >= 1200 && y < 2000;
        // The background stays between 0 and 39, far darker than the square: x = 2000, y = 600
        // gives (50 + 20) % 40 = 30. Where char is signed, 250 is held as a negative number, but
        // the byte written is the same.
        const char v = square ? static_cast<char>(250) : static_cast<char>((x / 40 + y / 30) % 40);
        row[std::size_t{x} * 3] = row[std::size_t{x} * 3 + 1] = row[std::size_t{x} * 3 + 2] = v;
      }
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
  const std::string cmd = "/usr/bin/cjpeg -quality 90 '" + ppm.string() + "' > '" + jpeg.string() + "'";
  const bool ok = std::system(cmd.c_str()) == 0;
  fs::remove(ppm);
  return ok;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_detect_run <work-dir> <libonnxruntime.so> [photos]\n");
    return 2;
  }
  const fs::path work = argv[1];
  const int photos = argc > 3 ? std::atoi(argv[3]) : 200;
  auto engine = LocalEngine::load({work / "models", argv[2], {}, {}});
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().full().c_str());
    return 1;
  }
  auto pool = tvl::db::open_pool(work / "bench.db");
  if (!pool) {
    std::fprintf(stderr, "db: %s\n", pool.error().full().c_str());
    return 1;
  }
  tvl::StateRegistry state;
  // run_detect_job is handed this registry and no engine of its own, so the pool and the engine
  // are registered before the run starts.
  state.manage(*pool);
  LocalEngine::manage(state, *engine);

  const fs::path first = work / "photo_000.jpg";
  if (!write_photo(first)) return 1;
  std::vector<std::string> paths;
  (void)(*pool)->write([&](tvl::db::Connection& c) -> tvl::Status {
    // Parents go in before children: the job row names organization 1 and each photo row names job
    // 1.
    TRY(c.execute("INSERT INTO organizations (id, name) VALUES (1, 'Bench')"));
    TRY(c.execute("INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'B', 'Bench', 1)"));
    for (int i = 0; i < photos; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo_%03d.jpg", i);
      const fs::path path = work / name;
      // Photo 0 is the source itself and is skipped. The others are byte copies of it, so every
      // photo carries the same decoding and detection work.
      if (i > 0) fs::copy_file(first, path, fs::copy_options::overwrite_existing);
      paths.push_back(path.string());
      TRY(c.execute("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", {path.string()}));
    }
    return {};
  });

  QuietApp app;
  // Started after the engine load, photo generation and inserts, so run_s covers the job alone.
  const auto start = std::chrono::steady_clock::now();
  auto result = tvl::processing::detect::run_detect_job(app, state, **pool, 1);
  const double run_s = seconds(std::chrono::steady_clock::now() - start);
  if (!result) {
    std::fprintf(stderr, "run: %s\n", result.error().full().c_str());
    return 1;
  }
  std::printf("detection run: %d photos, %llu faces, %.2f s, %.2f photos/s\n", photos,
              static_cast<unsigned long long>(result->faces_total), run_s, photos / run_s);

  std::chrono::steady_clock::duration total{};
  std::chrono::steady_clock::duration model{};
  tvl::face::local::pipeline::StageTimes stages;
  const int serial = std::min(photos, 20);
  for (int i = 0; i < serial; ++i) {
    // Fresh for each photo, with the sums kept in stages and model.
    tvl::face::local::pipeline::StageTimes times;
    const auto t0 = std::chrono::steady_clock::now();
    auto analysis =
        tvl::face::local::pipeline::analyze_file(**engine, paths[static_cast<std::size_t>(i)], false, &times);
    total += std::chrono::steady_clock::now() - t0;
    if (!analysis) return 1;
    model += times.detect_model + times.embed_model;
    stages.decode += times.decode;
    // The detect time includes its model run, so that part is taken off: 50 ms with 40 ms in the
    // model adds 10 ms. The embed time is treated alike.
    stages.detect += times.detect - times.detect_model;
    stages.align += times.align;
    stages.embed += times.embed - times.embed_model;
  }
  // With 20 photos, a total of 2.0 s and 1.5 s in the models, this prints 100.0 ms each and 25.0%.
  std::printf("serial analysis: %d photos, %.1f ms each, %.1f%% of the time outside the model runs\n", serial,
              1000.0 * seconds(total) / serial, 100.0 * (1.0 - seconds(model) / seconds(total)));
  const auto ms = [&](std::chrono::steady_clock::duration d) { return 1000.0 * seconds(d) / serial; };
  std::printf(
      "outside the models, per photo: decode %.1f ms, detector around its model %.1f ms, align %.1f ms, "
      "recogniser around its model %.1f ms\n",
      ms(stages.decode), ms(stages.detect), ms(stages.align), ms(stages.embed));
  // The peer: the bare ONNX Runtime sessions' time per photo, beside the run's.
  std::printf("per photo: the run %.1f ms, the bare model runs (ONNX Runtime) %.1f ms\n", 1000.0 * run_s / photos,
              1000.0 * seconds(model) / serial);
  return 0;
}
