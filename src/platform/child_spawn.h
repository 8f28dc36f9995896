// Child processes that die with this program. Every child (ExifTool, the OCR
// sidecar) is forked on one process-long thread and asks the kernel for
// SIGKILL when that thread ends, so a killed or restarted program leaves no
// child behind that could still write a file. A child gets an argument
// vector, never a shell, and only the three streams it is given: no other
// descriptor of ours reaches it. Thread-safe; every call owns its own process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

enum class ProcessGroup { Inherit, Own };

struct ChildCommand {
  std::string program;            // absolute path; also argv[0]
  std::vector<std::string> args;  // the arguments after argv[0]
  // run_child kills the run, with its process group, once this much time
  // has passed.
  std::chrono::milliseconds time_limit{120'000};
  std::filesystem::path working_dir = {};  // empty inherits ours
  int in = -1;                             // descriptors for the child's 0, 1 and 2;
  int out = -1;                            // -1 gives /dev/null (run_child captures
  int err = -1;                            // 1 and 2 itself)
  // Own: the child leads a new process group, so a kill of the group also
  // ends whatever it started. run_child always gives it its own.
  ProcessGroup group = ProcessGroup::Inherit;
  // The child's address space (RLIMIT_AS) in bytes; 0 keeps ours. A child
  // that reaches it fails its allocation instead of taking the machine.
  std::uint64_t memory_limit = 0;
  // run_child keeps at most this many bytes of each output stream and kills
  // the child once one runs over (`output_cut`); 0 keeps all.
  std::size_t output_limit = 0;

  ChildCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// The child's pid once it runs `program`. Fails, with the system's text
// ("No such file or directory (os error 2)"), when the program cannot be
// started; no child is left then. The caller waits for the child and owns
// the descriptors it passed.
Result<pid_t> spawn_tied_child(const ChildCommand& child);

// A pipe (read end, write end) that no child inherits unless it is handed
// over as one of its streams.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe();

struct ChildOutput {
  int exit_code = -1;      // -1 when the child was killed or died of a signal
  bool timed_out = false;  // killed at the time limit
  std::string out;         // raw bytes of standard output
  std::string err;         // raw bytes of standard error
  // Killed when an output stream ran over output_limit.
  bool output_cut = false;
};

// Runs `child` to its end: standard input from `in` (/dev/null when -1),
// both output streams captured whole, and at `time_limit` the child and its
// process group are killed. Fails only when the child cannot be started,
// with the system's text as spawn_tied_child gives it.
Result<ChildOutput> run_child(const ChildCommand& child);

}  // namespace tvl::platform
