// Text helpers shared by every folder. Pure and callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tvl::text {

// Bytes from files and child processes as UTF-8, every invalid sequence
// replaced by U+FFFD.

std::string to_utf8_lossy(std::string_view bytes);

// `s` without the characters that Unicode marks White_Space at either end
// (tabs, no-break spaces, ideographic spaces, ...). Invalid UTF-8 is kept
// as it is.
std::string trim_white_space(std::string_view s);

}  // namespace tvl::text
