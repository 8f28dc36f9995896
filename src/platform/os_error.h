// Text of an operating-system error number, in the one form every module
// shows: "No such file or directory (os error 2)". Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace tvl::platform {

std::string os_error_text(int err);

// Kept for the metadata writer until it calls text::is_valid_utf8 itself.
using text::is_valid_utf8;

}  // namespace tvl::platform
