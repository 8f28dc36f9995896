// Semantic Versioning 2.0.0 parse of a version text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
};

Result<SemVer> parse_semver(std::string_view text);

}  // namespace tvl
