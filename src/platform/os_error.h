// Text of an operating-system error number, in the one form every module
// shows: "No such file or directory (os error 2)". Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tvl::platform {

std::string os_error_text(int err);

}  // namespace tvl::platform
