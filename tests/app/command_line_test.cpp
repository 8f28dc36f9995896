/*
 * Checks how an argument list becomes an action, a headless flag, a list of paths and a problem
 * text, and what the usage text must mention. The parser is called as a plain function on a vector
 * of strings without the program name, so no process or window is involved.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace tvl::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, OptionsAndPathsAreToldApartAndUnknownOptionsRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    Action action;
    bool headless;
    std::vector<std::string> paths;
    std::string problem;
  };
  // Reading stops at the argument that settles the action: with `a.jpg --bogus b.jpg` the paths
  // hold a.jpg alone, and `--headless` before `--version` is still recorded. Paths after `--` that
  // start with a dash gain `./`, so `-x.jpg` becomes `./-x.jpg` and cannot be taken for an option
  // later.
  const std::vector<Case> cases = {
      {"nothing", {}, Action::Run, false, {}, ""},
      {"paths and --headless in any order",
       {"a.jpg", "--headless", "/x/shoot"},
       Action::Run,
       true,
       {"a.jpg", "/x/shoot"},
       ""},
      {"--help", {"--help"}, Action::Help, false, {}, ""},
      {"-h after a path", {"a.jpg", "-h"}, Action::Help, false, {"a.jpg"}, ""},
      {"--version", {"--headless", "--version"}, Action::Version, true, {}, ""},
      {"the first of --help and --version wins", {"--version", "--help"}, Action::Version, false, {}, ""},
      {"an unknown option", {"a.jpg", "--bogus", "b.jpg"}, Action::Refuse, false, {"a.jpg"}, "unknown option: --bogus"},
      {"a short unknown option", {"-x"}, Action::Refuse, false, {}, "unknown option: -x"},
      {"a GTK option is not ours", {"--display=:1"}, Action::Refuse, false, {}, "unknown option: --display=:1"},
      {"an option with a terminal escape is shown escaped",
       {"--\x1b]0;owned\x07\x1b[2J"},
       Action::Refuse,
       false,
       {},
       "unknown option: --\\x1b]0;owned\\x07\\x1b[2J"},
      {"after -- everything is a path", {"--", "-x.jpg", "--help"}, Action::Run, false, {"./-x.jpg", "./--help"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.headless, c.headless);
    EXPECT_EQ(line.paths, c.paths);
    EXPECT_EQ(line.problem, c.problem);
  }
}

TEST(CommandLine, TheUsageNamesEveryOptionAndTheArguments) {
  const std::string usage = usage_text("tarnsvale_local");
  // The last part is two dashes followed by two spaces, which finds the entry for the bare `--`;
  // without the spaces it would match inside `--help` as well.
  for (const char* part :
       {"Usage: tarnsvale_local [--headless] [FILE|FOLDER]...", "--help", "--version", "--headless", "--  "}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace tvl::app
