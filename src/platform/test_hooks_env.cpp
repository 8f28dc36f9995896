// Linked into the test build's programs only (cmake: TVL_TEST_HOOKS).
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/test_hooks.h"

namespace tvl::platform {

const char* test_mount_table() { return std::getenv("TVL_TEST_MOUNTINFO"); }
std::optional<std::uint64_t> test_free_bytes() {
  const char* own = std::getenv("TVL_TEST_FREE_BYTES");
  // An empty variable counts as unset.
  if (own == nullptr || *own == '\0') return std::nullopt;
  const std::string_view text(own);
  std::uint64_t bytes = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  // from_chars stops at the first character it cannot use, so "10G" leaves end short of the text
  // and is refused; "-1" and counts beyond 64 bits set ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return bytes;
}

}  // namespace tvl::platform
