// The short ExifTool runs of the preview code: one hidden child process per
// call with an argument vector, nothing on standard input, standard output
// collected whole and a time limit. Thread-safe; each call owns its child.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tvl::imaging {

struct PreviewToolRun {
  bool started = false;  // false when the program could not be started
  int exit_code = -1;    // -1 when killed (time limit, output ceiling) or signalled
  std::string out;
};

inline constexpr std::chrono::seconds kPreviewToolTimeLimit{60};
// A preview larger than the preview decode ceiling is never decoded anyway.
inline constexpr std::size_t kPreviewToolMaxOutput = 512u << 20;

PreviewToolRun run_preview_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace tvl::imaging
