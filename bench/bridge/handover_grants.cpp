// Hand-overs from later starts into the running program: 50 of 10,000 paths
// each through the real instance socket, each path granted for reading as
// the running program does. Prints the first and last hand-over's time, the
// time of a grant lookup after the first and the last, and the resident
// size, which must stay bounded.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/process_memory.h"
#include "host/single_instance.h"
#include "platform/checked_path.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kHandOvers = 50;
constexpr std::size_t kPaths = 10000;
constexpr int kLookups = 2000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Median time of a read lookup of a file below a granted folder, in µs.
double lookup_us(const tvl::platform::PathGrants& grants, const std::string& granted) {
  std::vector<double> times;
  for (int i = 0; i < kLookups; ++i) {
    const auto t = Clock::now();
    const bool ok = grants.allows_read(granted + "/DCIM/100/IMG_0001.JPG");
    times.push_back(ms_since(t) * 1000.0);
    if (!ok) std::fprintf(stderr, "lookup refused\n");
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // Outlives the listener, whose thread grants into it.
  tvl::platform::PathGrants grants;
  const fs::path folder = fs::temp_directory_path() / ("tvl-handover-bench-" + std::to_string(::getpid()));
  auto claim = tvl::host::claim_instance(folder);
  if (!claim || !std::holds_alternative<std::unique_ptr<tvl::host::InstanceListener>>(*claim)) {
    std::fprintf(stderr, "could not claim the instance folder\n");
    return 1;
  }
  auto& listener = std::get<std::unique_ptr<tvl::host::InstanceListener>>(*claim);
  if (auto st = listener->listen([&grants](tvl::host::Handover handover) {
        for (auto& p : handover.paths) grants.allow_read_tree(std::move(p));
      });
      !st) {
    std::fprintf(stderr, "listen: %s\n", st.error().full().c_str());
    return 1;
  }
  const tvl::host::InstanceRunning running{folder / "instance.sock"};
  std::vector<double> took;
  double first_lookup = 0;
  const long rss_before = tvl::bench::status_mib("VmRSS:");
  long rss_after_first = 0;
  for (int h = 0; h < kHandOvers; ++h) {
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (std::size_t i = 0; i < kPaths; ++i) {
      paths.push_back("/home/user/Pictures/season/shoot-" + std::to_string(h) + "/folder-" + std::to_string(i));
    }
    const auto t = Clock::now();
    if (auto st = tvl::host::hand_over(running, paths, std::chrono::seconds(10)); !st) {
      std::fprintf(stderr, "hand-over %d: %s\n", h + 1, st.error().full().c_str());
      return 1;
    }
    took.push_back(ms_since(t));
    if (h == 0) {
      first_lookup = lookup_us(grants, paths[kPaths / 2]);
      rss_after_first = tvl::bench::status_mib("VmRSS:");
    }
  }
  const double last_lookup =
      lookup_us(grants, "/home/user/Pictures/season/shoot-" + std::to_string(kHandOvers - 1) + "/folder-5000");
  std::printf("hand-over of %zu paths: first %.1f ms, last %.1f ms (%.2fx), slowest %.1f ms\n", kPaths, took.front(),
              took.back(), took.back() / took.front(), *std::max_element(took.begin(), took.end()));
  std::printf("grant lookup: %.2f us after the first, %.2f us after the last\n", first_lookup, last_lookup);
  std::printf("RSS: %ld MiB at start, %ld MiB after the first, %ld MiB after the last (peak %ld MiB)\n", rss_before,
              rss_after_first, tvl::bench::status_mib("VmRSS:"), tvl::bench::status_mib("VmHWM:"));
  listener.reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
