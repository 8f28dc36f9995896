// How many cores the process may run on. Any thread.
#pragma once

#include <cstddef>

namespace tvl {

// The cores of the process's CPU affinity (as taskset or a container's
// limits set it), at least 1. std::thread::hardware_concurrency counts
// every core of the machine: workers beyond the usable cores only take
// turns on them, and a job split among them waits for the last share.
std::size_t usable_cores();

}  // namespace tvl
