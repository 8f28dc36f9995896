// Times roster_import reading of one file (bench/roster/run.sh writes it).
#include <chrono>
#include <cstdio>

#include "features/rosters/roster_import.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_roster_import <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto result = tvl::commands::roster_import::read(argv[1]);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  std::printf("rows=%zu read_ms=%.1f\n", result->rows.size(), ms);
  return 0;
}
