// Where a test finds the programs the build made and the files of the
// checkout. The build passes these as paths relative to the build folder or
// the checkout, and they are resolved here at run time: a compile that named
// its clone's folder would miss the compiler cache in every other clone.
#pragma once

#include <filesystem>
#include <string_view>

namespace tvl::test {

// The build folder of the running test program: the nearest folder above
// /proc/self/exe that holds CMakeCache.txt. Aborts, saying so, when there is
// none.
const std::filesystem::path& build_dir();
// The checkout that build folder was configured from (its CMakeCache.txt).
const std::filesystem::path& source_dir();

// `relative` inside the build folder, e.g. "src/tarnsvale_local".
std::filesystem::path build_path(std::string_view relative);
// `relative` inside the checkout, e.g. "tests/fixtures".
std::filesystem::path source_path(std::string_view relative);

}  // namespace tvl::test
