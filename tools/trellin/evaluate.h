// One pass of the evaluation tool over an input file: per-line parsing,
// decoding, picking, the CSV rows and the closing summary. Single-threaded;
// problems with single lines go to `err` and the pass goes on.
#pragma once

#include <cstdint>
#include <cstdio>

namespace trellin {

struct Counters {
  std::uint32_t total = 0;
  std::uint32_t correct = 0;
  std::uint32_t wrong = 0;
  std::uint32_t no_pick = 0;
};

// Reads the lines of `fd` and writes the header, the rows and the summary to
// `out`; returns the counters. Write failures on `out` are ignored.
Counters evaluate(int fd, std::FILE* out, std::FILE* err);

}  // namespace trellin
