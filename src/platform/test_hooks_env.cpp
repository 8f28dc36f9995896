// Linked into the test build's programs only (cmake: TVL_TEST_HOOKS).
#include <cstdlib>

#include "platform/test_hooks.h"

namespace tvl::platform {

const char* test_mount_table() { return std::getenv("TVL_TEST_MOUNTINFO"); }
const char* test_free_bytes() { return std::getenv("TVL_TEST_FREE_BYTES"); }

}  // namespace tvl::platform
