// Memory after browsing: browse_thumbnail through the real dispatcher on a
// real database for `count` photos (hard links to the given JPEGs, each a
// file of its own to the cache), four at a time as the grid asks for them;
// then the peak resident size, the size right after and while the program
// sits idle.
//   bench_browse_memory <count> <idle-seconds> <photo.jpg>...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/process_memory.h"
#include "db/pool.h"
#include "features/browse/browse_ride_along.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page asks for four thumbnails at a time; BENCH_GRID_WORKERS asks for
// more, as two grids or a grid beside its ride-along rescores would.
int grid_workers() {
  const char* set = std::getenv("BENCH_GRID_WORKERS");
  return set != nullptr && std::atoi(set) > 0 ? std::atoi(set) : 4;
}

using tvl::bench::status_mib;
long resident_mib() { return status_mib("VmRSS:"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_browse_memory <count> <idle-seconds> <photo.jpg>...\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int idle_seconds = std::atoi(argv[2]);
  const std::vector<fs::path> sources(argv + 3, argv + argc);
  tvl::test::ScopedHome home;
  tvl::test::TempDir data;
  auto pool = tvl::db::open_pool(data.path() / "bench.db");
  if (!pool) return 1;
  tvl::test::CommandHarness harness;
  harness.state().manage(pool.value());

  const fs::path photos = home.home() / "photos";
  fs::create_directories(photos);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    const fs::path f = photos / ("IMG_" + std::to_string(10000 + i) + ".JPG");
    fs::create_hard_link(sources[static_cast<std::size_t>(i) % sources.size()], f);
    files.push_back(f);
  }
  const long before = resident_mib();
  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> grid;
  for (int w = 0; w < grid_workers(); ++w) {
    grid.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        auto answer = harness.invoke("browse_thumbnail", {{"filePath", files[i].string()}});
        if (!answer.ok) {
          std::fprintf(stderr, "%s: %s\n", files[i].c_str(), answer.error().c_str());
          failed = true;
        }
      }
    });
  }
  for (auto& t : grid) t.join();
  tvl::commands::browse_thumbs::wait_for_ride_alongs();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %d thumbnails in %.1f s; resident %ld MiB before, peak %ld MiB, %ld MiB after browsing", count,
              seconds, before, status_mib("VmHWM:"), resident_mib());
  for (int s = 1; s <= idle_seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (s == 10 || s == idle_seconds) std::printf(", %ld MiB after %d s idle", resident_mib(), s);
  }
  std::printf("\n");
  return failed ? 1 : 0;
}
