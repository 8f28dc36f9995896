// Starts a child process that dies with this program. Every child (ExifTool,
// the OCR sidecar) is forked on one process-long thread and asks the kernel
// for SIGKILL when that thread ends, so a killed or restarted program leaves
// no child behind that could still write a file. Thread-safe; the caller owns
// the child (waits for it) and the descriptors it passed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::platform {

enum class ProcessGroup { Inherit, Own };

struct ChildCommand {
  std::string program;            // absolute path; also argv[0]
  std::vector<std::string> args;  // the arguments after argv[0]
  int in = -1;                    // descriptors for the child's 0, 1 and 2;
  int out = -1;                   // -1 gives /dev/null
  int err = -1;
  std::filesystem::path working_dir = {};  // empty inherits ours
  // Own: the child leads a new process group, so a kill of the group also
  // ends whatever it started.
  ProcessGroup group = ProcessGroup::Inherit;
};

// The child's pid once it runs `program`. Fails, with the system's text
// ("No such file or directory (os error 2)"), when the program cannot be
// started; no child is left then.
Result<pid_t> spawn_tied_child(const ChildCommand& child);

}  // namespace tvl::platform
