// Shared pieces of the metadata benchmarks: dropping files from the page
// cache (a cold run), wall and CPU time of this process and its children,
// and ExifTool run once over a whole batch through an argument file.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif/child_process.h"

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
  exif::Command c{exiftool, {"-@", argfile.string()}};
  c.time_limit = std::chrono::minutes(60);
  Clock clock;
  auto run = exif::run_child(c);
  Figure fig{clock.wall(), clock.cpu(), run.ok() && run->exit_code == 0};
  if (!fig.ok)
    std::fprintf(stderr, "exiftool failed: %s\n",
                 run.ok() ? run->err.substr(0, 400).c_str() : run.error().full().c_str());
  return fig;
}

inline void print_row(const char* label, std::size_t files, const Figure& f, const Figure* baseline) {
  std::printf("%-44s %8.1f files/s  wall %7.3f s  cpu %8.3f ms/file", label, files / f.wall, f.wall,
              1000.0 * f.cpu / static_cast<double>(files));
  if (baseline) std::printf("  %6.1fx ExifTool", baseline->wall / f.wall);
  std::printf("%s\n", f.ok ? "" : "  (FAILED)");
}

}  // namespace tvl::bench
