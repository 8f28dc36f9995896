// Text of an operating-system error number, in the one form every module
// shows: "No such file or directory (os error 2)". Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tvl {

std::string os_error_text(int err);
// The same for an error code of the standard library: an OS error in the
// form above, any other its own text.
std::string os_error_text(const std::error_code& ec);

}  // namespace tvl
