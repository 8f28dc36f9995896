// Text helpers shared by every folder. Pure and callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tvl::text {

// Bytes from files and child processes as UTF-8, every invalid sequence
// replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tvl::text
