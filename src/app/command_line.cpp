#include "app/command_line.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tvl::app {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  bool only_paths = false;
  for (const auto& arg : args) {
    if (only_paths || arg.empty() || arg.front() != '-' || arg == "-") {
      // A path after "--" may begin with "-": "./" keeps it a path below.
      out.paths.push_back(!arg.empty() && arg.front() == '-' ? "./" + arg : arg);
    } else if (arg == "--") {
      only_paths = true;
    } else if (arg == "--headless") {
      out.headless = true;
    } else if (arg == "--help" || arg == "-h") {
      // The first of --help and --version wins; later options are not read.
      if (out.action == CommandLine::Action::Run) out.action = CommandLine::Action::Help;
    } else if (arg == "--version") {
      if (out.action == CommandLine::Action::Run) out.action = CommandLine::Action::Version;
    } else {
      out.action = CommandLine::Action::Refuse;
      // Shown on a terminal: an escape sequence in it must not run there.
      out.problem = fmt::format("unknown option: {}", text::escape_controls(arg));
      return out;
    }
  }
  return out;
}

std::string usage_text(const std::string& program) {
  return fmt::format(
      "Usage: {0} [--headless] [FILE|FOLDER]...\n"
      "       {0} --help | --version\n"
      "\n"
      "Starts Tarnsvale Veverur in a window and opens the photos and folders named\n"
      "in Browse. When it is running already, hands them to the open window.\n"
      "\n"
      "Options:\n"
      "  --headless   start without a window and print the address, with a one-time\n"
      "               token, to open in a browser; when a window is open already,\n"
      "               say so and end\n"
      "  --help, -h   print this text and end\n"
      "  --version    print the name and version and end\n"
      "  --           what follows is a file or folder, even when it begins with -\n",
      program);
}

}  // namespace tvl::app
