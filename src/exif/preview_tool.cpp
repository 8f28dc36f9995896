/*
 * Runs one ExifTool child with the given arguments and hands back its exit code and its standard
 * output.
 */
#include "exif/preview_tool.h"

#include "exif/exiftool.h"
#include "platform/child_spawn.h"

namespace tvl::exif {

PreviewToolRun run_preview_tool(const std::string& exiftool, const std::vector<std::string>& args) {
  platform::ChildCommand command = exif::write::bare_command(exiftool);
  for (const auto& a : args) command.arg(a);
  auto child = platform::run_child(command);
  PreviewToolRun run;
  // Without a child, started stays false and exit_code stays -1.
  if (!child) return run;
  run.started = true;
  run.exit_code = child->exit_code;
  run.out = std::move(child->out);
  return run;
}

}  // namespace tvl::exif
