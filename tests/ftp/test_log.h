// The log file of the running test program (see test_main.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace tvl::ftp::test {

const std::filesystem::path& log_path();
std::string log_text();

}  // namespace tvl::ftp::test
