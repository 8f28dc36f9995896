// Text of an operating-system error number, in the one form every module
// shows: "No such file or directory (os error 2)". Running out of
// descriptors says so, with the count: "Too many open files (os error 24):
// out of file descriptors, 1084 open, limit 1084". Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace tvl {

std::string os_error_text(int err);
// The same for an error code of the standard library: an OS error in the
// form above, any other its own text.
std::string os_error_text(const std::error_code& ec);

// The descriptors this process holds and the most it may hold (the soft
// limit; 0 when unlimited or unknown). Counted without opening one, so it
// answers when none is free.
struct DescriptorUse {
  std::size_t open = 0;
  std::size_t limit = 0;
};
DescriptorUse descriptor_use();

// Whether `err` means no descriptor could be had (EMFILE, ENFILE).
bool out_of_descriptors(int err);

}  // namespace tvl
