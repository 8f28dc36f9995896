// The one text of an operating-system error, under the OS layer's name.
#pragma once

#include "base/os_error.h"

namespace tvl::platform {

using tvl::os_error_text;

}  // namespace tvl::platform
