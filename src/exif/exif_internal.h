// Small pieces shared by the library's own sources; not for other libraries.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/error.h"
#include "platform/os_error.h"

namespace tvl::exif {

// The permission bits a rewritten file keeps from the file it replaces.
inline constexpr mode_t kModeBits = 07777;

// How ExifTool joins and splits list values (its -sep).
inline constexpr std::string_view kListSeparator = ", ";

inline Error os_error(int err) { return Error(platform::os_error_text(err)); }

}  // namespace tvl::exif
