// The program's command line: options, then files and folders to open.
#pragma once

#include <string>
#include <vector>

namespace tvl::app {

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  bool headless = false;
  // Files and folders to open, as given (made absolute later).
  std::vector<std::string> paths;
  // Why the command line was refused (Action::Refuse).
  std::string problem;
};

// Reads argv[1..]: --headless, --help (-h), --version, "--" before paths
// that begin with "-", and anything else not starting with "-" as a path.
// An unknown option refuses the command line.
CommandLine parse_command_line(const std::vector<std::string>& args);

// What --help prints, and a refused command line after its problem.
std::string usage_text(const std::string& program);

}  // namespace tvl::app
