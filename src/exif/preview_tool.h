// The short ExifTool runs of the preview code, through the ExifTool
// runner's hidden child process: an argument vector, nothing on standard
// input, standard output collected whole and the runner's time limit.
// Thread-safe; each call owns its child.
#pragma once

#include <string>
#include <vector>

namespace tvl::exif {

struct PreviewToolRun {
  bool started = false;  // false when the program could not be started
  int exit_code = -1;    // -1 when killed at the time limit or signalled
  std::string out;
};

PreviewToolRun run_preview_tool(const std::string& exiftool, const std::vector<std::string>& args);

}  // namespace tvl::exif
