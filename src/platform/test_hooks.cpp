#include "platform/test_hooks.h"

namespace tvl::platform {

// Weak: the test build links definitions that read the environment
// (test_hooks_env.cpp) in their place.
__attribute__((weak)) const char* test_mount_table() { return nullptr; }
__attribute__((weak)) std::optional<std::uint64_t> test_free_bytes() { return std::nullopt; }

}  // namespace tvl::platform
