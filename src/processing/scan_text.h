// Text helpers of the scanners: bytes from files and child processes become
// UTF-8 with every invalid sequence replaced by U+FFFD. Pure.
#pragma once

#include <string>
#include <string_view>

namespace tvl::processing::scan {

std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tvl::processing::scan
