// Prints every command name the program registers, one a line, sorted; the
// interface's tests compare them with the commands it may call. Exits 1 when
// the table would refuse to start.
#include <cstdio>

#include "app/command_table.h"

int main() {
  tvl::CommandTable table = tvl::app::build_command_table();
  if (auto checked = table.check(); !checked.ok()) {
    std::fprintf(stderr, "%s\n", checked.error().message().c_str());
    return 1;
  }
  for (const auto& name : table.names()) std::printf("%s\n", name.c_str());
  return 0;
}
