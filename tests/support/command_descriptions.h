// The commands as their families' commands.json describe them, for tests
// that drive every command of a kind through the real dispatcher.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace tvl::test {

struct CommandDescriptions {
  std::vector<Json> commands;           // each command's description: name, args, probe, …
  std::map<std::string, Json> records;  // the records described, by name
};

// Every commands.json of the checkout's src/.
CommandDescriptions read_command_descriptions();

// Arguments for the described `command`: its probe's, with its "$PHOTO"-like
// places made `dir` (for a "$…S" name) or `dir`/a.jpg, and for every other
// required key a plain value of its type (paths again in `dir`).
Json probed_args(const Json& command, const std::filesystem::path& dir);

}  // namespace tvl::test
