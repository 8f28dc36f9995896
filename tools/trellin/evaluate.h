// One pass of the evaluation tool over an input file: per-line parsing,
// decoding, picking, the CSV rows and the closing summary. Single-threaded;
// problems with single lines go to `err` and the pass goes on.
#pragma once

#include <cstdio>

namespace trellin {

// Reads the lines of `fd` and writes the header, the rows and the summary to
// `out`. Write failures on `out` are ignored.
void evaluate(int fd, std::FILE* out, std::FILE* err);

}  // namespace trellin
