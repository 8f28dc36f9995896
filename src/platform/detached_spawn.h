// Starts a program the user works in (an editor), not tied to this one: it
// keeps running when this program quits and is never waited for (GLib
// reaps an intermediate child at once). Only `program`, `args` and
// `working_dir` of the ChildCommand are used; its standard streams are
// /dev/null and it gets none of our other descriptors. Thread-safe.
#pragma once

#include "platform/child_spawn.h"

namespace tvl::platform {

// Fails with the system's text when the program cannot be started.
Status spawn_detached(const ChildCommand& child);

// The program `name` from an absolute folder of PATH, never from the current
// folder (an empty or relative PATH entry is skipped).
Result<std::string> program_on_path(std::string_view name);

}  // namespace tvl::platform
