// The log file of the running test program (see test_main.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tvl::ftp::test {

const std::filesystem::path& log_path();
std::string log_text();
// The log's length now: log_since() reads what a test wrote after it, not
// what earlier tests of the program left (the file rotates at its own size,
// so how much of them is still in it depends on how much they wrote).
std::size_t log_mark();
// The log after `mark`; all of it when it has rotated since.
std::string log_since(std::size_t mark);

}  // namespace tvl::ftp::test
