// The descriptor owner of the foundation under the OS layer's name.
#pragma once

#include "base/unique_fd.h"

namespace tvl::platform {

using tvl::UniqueFd;

}  // namespace tvl::platform
