// Decode-and-fit: each file decoded (JPEG at a reduced DCT scale when that
// still covers the limit) and shrunk to fit 512 px, first on one thread,
// then on every core. Prints milliseconds per photo.
//   bench_imaging_fit <file>...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "imaging/decode.h"
#include "imaging/preview_files.h"

namespace {

// Decoder and downscale share this limit, so a reduced decode is judged against the same size the
// final image must fit.
constexpr std::uint32_t kLimit = 512;

bool fit_one(const std::string& path) {
  auto image = tvl::imaging::decode_any_reduced(path, kLimit);
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), image.error().message().c_str());
    return false;
  }
  const auto fitted = tvl::imaging::downscale_to_fit(*image, kLimit);
  // When downscale_to_fit returns nothing, the decoded image itself is the result. The check below
  // then decides: 512x341 passes, while a longer edge of 513 counts as a failure.
  const auto& out = fitted ? *fitted : *image;
  return std::max(out.width, out.height) <= kLimit;
}

struct Timing {
  double wall_ms;  // per photo
  double cpu_ms;   // per photo, all threads together
};

// This clock adds up the CPU time of all threads in the process, including ones that have ended,
// so threads started inside the decoder count too, even in the run with one worker.
double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

Timing run(const std::vector<std::string>& files, unsigned threads) {
  // Workers draw indexes from this shared counter, so each file is handled once and a slow one
  // doesn't hold up the rest. Each worker stops at its first index past the end: 3 files and 2
  // threads leave it at 5.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_now_ms();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        if (!fit_one(files[i])) ok = false;
      }
    });
  }
  // The workers hold references to next, ok and files, so all must finish before this function
  // returns, and before the clocks are read.
  for (auto& t : pool) t.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_now_ms() - cpu_start;
  if (!ok) std::fprintf(stderr, "some files failed\n");
  const auto n = static_cast<double>(files.size());
  // The caller must pass at least one file, since n is the divisor. CPU over wall gives the
  // average number of busy cores: 80 ms CPU at 10 ms wall means 8.
  return {ms / n, cpu / n};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_imaging_fit <file>...\n");
    return 2;
  }
  // hardware_concurrency may return 0 when the count is unknown; without the floor, no worker
  // would start and no file would be decoded.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("decode+fit %u px, %zu files\n", kLimit, files.size());
  const Timing one = run(files, 1);
  std::printf("  tvl 1 thread:            %6.1f ms/photo wall, %6.1f ms/photo CPU\n", one.wall_ms, one.cpu_ms);
  const Timing all = run(files, cores);
  std::printf("  tvl %2u threads:          %6.1f ms/photo wall, %6.1f ms/photo CPU\n", cores, all.wall_ms, all.cpu_ms);
  return 0;
}
