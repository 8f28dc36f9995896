// One hidden child process per call: an argument vector (never a shell), no
// standard input, both output streams captured whole, and a time limit after
// which the child and its process group are killed. Thread-safe; every call
// owns its own process and pipes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::exif {

struct Command {
  std::string program;
  std::vector<std::string> args;
  // The run is killed once this much time has passed.
  std::chrono::milliseconds time_limit{120'000};
  // The child's working folder; empty inherits ours.
  std::filesystem::path working_dir = {};

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

struct ChildOutput {
  int exit_code = -1;      // -1 when the child was killed or died of a signal
  bool timed_out = false;  // killed at the time limit
  std::string out;         // raw bytes of standard output
  std::string err;         // raw bytes of standard error
};

// Starts `command` and waits for it. Fails only when the child cannot be
// started; the error carries the system text ("No such file or directory
// (os error 2)").
Result<ChildOutput> run_child(const Command& command);

}  // namespace tvl::exif
