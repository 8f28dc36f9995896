// Decode-and-fit: each file decoded (JPEG at a reduced DCT scale when that
// still covers the limit) and shrunk to fit 512 px, first on one thread,
// then on every core. Prints milliseconds per photo.
//   bench_imaging_fit <file>...
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "imaging/decode.h"
#include "imaging/preview_files.h"

namespace {

constexpr std::uint32_t kLimit = 512;

bool fit_one(const std::string& path) {
  auto image = tvl::imaging::decode_any_reduced(path, kLimit);
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), image.error().message().c_str());
    return false;
  }
  const auto fitted = tvl::imaging::downscale_to_fit(*image, kLimit);
  const auto& out = fitted ? *fitted : *image;
  return std::max(out.width, out.height) <= kLimit;
}

double run(const std::vector<std::string>& files, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        if (!fit_one(files[i])) ok = false;
      }
    });
  }
  for (auto& t : pool) t.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!ok) std::fprintf(stderr, "some files failed\n");
  return ms / static_cast<double>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_imaging_fit <file>...\n");
    return 2;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("decode+fit %u px, %zu files\n", kLimit, files.size());
  std::printf("  tvl 1 thread:   %.1f ms/photo\n", run(files, 1));
  std::printf("  tvl %u threads:  %.1f ms/photo\n", cores, run(files, cores));
  return 0;
}
