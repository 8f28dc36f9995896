// Times roster_import reading of one file (bench/roster/run.sh writes it).
#include <chrono>
#include <cstdio>
#include <string>

#include "base/dispatch.h"
#include "features/rosters/roster_import.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_roster_import <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t rows = 0;
  double ms = 0;
  tvl::Json json;
  {
    auto result = tvl::commands::roster_import::read(argv[1]);
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result.ok()) {
      std::fprintf(stderr, "%s\n", result.error().message().c_str());
      return 1;
    }
    rows = result->rows.size();
    // The answer as the command makes it: the rows are gone once it is made.
    auto answer = tvl::answer_of<tvl::commands::roster_import::ImportResult>("roster_import_read", std::move(result));
    if (!answer.ok()) {
      std::fprintf(stderr, "%s\n", answer.error().message().c_str());
      return 1;
    }
    json = std::move(answer).value();
  }
  // And as the bridge sends it, in its envelope, so that its peak counts too.
  const std::string answer = tvl::dump_json(tvl::Json{{"id", 1}, {"ok", std::move(json)}});
  std::printf("rows=%zu read_ms=%.1f answer_bytes=%zu\n", rows, ms, answer.size());
  return 0;
}
