#pragma once

#include <cstdint>
#include <optional>

namespace tvl::platform {

// Overrides that only the test build honours. A build for users links no
// hooks (TVL_TEST_HOOKS off): there each answers nullptr whatever the
// environment holds.

// A browser test's own mount table (TVL_TEST_MOUNTINFO), in the kernel's
// format, read instead of the process's.
const char* test_mount_table();

// A browser test's free space for every disk (TVL_TEST_FREE_BYTES, a count
// of bytes; anything else is not taken), answered instead of the file
// system's: the ingest's space check must not depend on how full the test
// machine's disk is.
std::optional<std::uint64_t> test_free_bytes();

}  // namespace tvl::platform
