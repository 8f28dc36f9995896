// Text of an operating-system error number, in the one form every module
// shows: "No such file or directory (os error 2)". Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tvl::platform {

std::string os_error_text(int err);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

}  // namespace tvl::platform
