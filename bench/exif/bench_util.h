// Shared pieces of the metadata benchmarks: dropping files from the page
// cache (a cold run) and checking with fincore that it worked, wall and CPU
// time of this process and its children, ExifTool run once over a whole
// batch through an argument file, and the min and median of rounds.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_spawn.h"

namespace tvl::bench {

// Writes back everything (so no pass pays for the previous one's dirty
// pages), then drops each file's pages, so the next read comes from the disk.
inline void drop_cache(const std::vector<std::string>& paths) {
  ::sync();
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Bytes of `paths` in the page cache, as fincore counts them; -1 when
// fincore cannot be run.
inline long long resident_bytes(const std::vector<std::string>& paths) {
  platform::ChildCommand c{"/usr/bin/fincore", {"--bytes", "--noheadings", "--output", "RES"}};
  for (const auto& p : paths) c.args.push_back(p);
  auto run = platform::run_child(c);
  if (!run.ok() || run->exit_code != 0) return -1;
  long long total = 0;
  std::size_t at = 0;
  while (at < run->out.size()) {
    std::size_t end = run->out.find('\n', at);
    if (end == std::string::npos) end = run->out.size();
    total += std::strtoll(run->out.substr(at, end - at).c_str(), nullptr, 10);
    at = end + 1;
  }
  return total;
}

// drop_cache, checked: false (with a line on stderr) when fincore still sees
// pages of the files.
inline bool drop_cache_checked(const std::vector<std::string>& paths) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    drop_cache(paths);
    const long long left = resident_bytes(paths);
    if (left == 0) return true;
    if (left < 0) {
      std::fprintf(stderr, "fincore could not be run\n");
      return false;
    }
    if (attempt == 2) std::fprintf(stderr, "fincore: %lld bytes still cached after eviction\n", left);
  }
  return false;
}

inline double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds (this process and its waited-for children) since
// construction.
struct Clock {
  std::chrono::steady_clock::time_point wall0 = std::chrono::steady_clock::now();
  double cpu0 = cpu_of(RUSAGE_SELF) + cpu_of(RUSAGE_CHILDREN);
  double wall() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(); }
  double cpu() const { return cpu_of(RUSAGE_SELF) + cpu_of(RUSAGE_CHILDREN) - cpu0; }
};

struct Figure {
  double wall = 0;
  double cpu = 0;
  bool ok = true;
};

// One ExifTool process over all `paths`: the options, then the paths, one a
// line in an argument file (-@), as a batch tool would be driven.
inline Figure exiftool_batch(const std::string& exiftool, const std::vector<std::string>& options,
                             const std::vector<std::string>& paths, const std::filesystem::path& argfile) {
  {
    std::ofstream f(argfile);
    for (const auto& o : options) f << o << '\n';
    for (const auto& p : paths) f << p << '\n';
  }
  platform::ChildCommand c{exiftool, {"-@", argfile.string()}};
  c.time_limit = std::chrono::minutes(60);
  Clock clock;
  auto run = platform::run_child(c);
  Figure fig{clock.wall(), clock.cpu(), run.ok() && run->exit_code == 0};
  if (!fig.ok)
    std::fprintf(stderr, "exiftool failed: %s\n",
                 run.ok() ? run->err.substr(0, 400).c_str() : run.error().full().c_str());
  return fig;
}

// The min and median of the rounds' figures.
struct Spread {
  double min = 0;
  double median = 0;
};
inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

// One row of rounds: wall times and, against the peer's walls of the same
// rounds, the ratios (peer wall / ours, per round).
inline void print_rounds(const char* label, std::size_t files, const std::vector<Figure>& ours,
                         const std::vector<Figure>* peer) {
  std::vector<double> walls, ratios;
  bool ok = true;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    walls.push_back(ours[i].wall);
    ok = ok && ours[i].ok;
    if (peer && i < peer->size()) ratios.push_back((*peer)[i].wall / ours[i].wall);
  }
  const Spread w = spread(walls);
  std::printf("%-44s %zu rounds  wall min %7.3f s  median %7.3f s  (%7.1f us/file median)", label, ours.size(), w.min,
              w.median, 1e6 * w.median / static_cast<double>(files));
  if (peer) {
    const Spread r = spread(ratios);
    std::printf("  ratio min %6.1fx  median %6.1fx", r.min, r.median);
  }
  std::printf("%s\n   walls (ms):", ok ? "" : "  (FAILED)");
  for (double w : walls) std::printf(" %.1f", 1e3 * w);
  std::printf("\n");
}

inline void print_row(const char* label, std::size_t files, const Figure& f, const Figure* baseline) {
  std::printf("%-44s %8.1f files/s  wall %7.3f s  cpu %8.3f ms/file", label, files / f.wall, f.wall,
              1000.0 * f.cpu / static_cast<double>(files));
  if (baseline) std::printf("  %6.1fx ExifTool", baseline->wall / f.wall);
  std::printf("%s\n", f.ok ? "" : "  (FAILED)");
}

}  // namespace tvl::bench
