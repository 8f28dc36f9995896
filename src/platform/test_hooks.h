#pragma once

namespace tvl::platform {

// Overrides that only the test build honours. A build for users links no
// hooks (TVL_TEST_HOOKS off): there each answers nullptr whatever the
// environment holds.

// A browser test's own mount table (TVL_TEST_MOUNTINFO), in the kernel's
// format, read instead of the process's.
const char* test_mount_table();

}  // namespace tvl::platform
