// The benchmarks' reading of their own memory: a size line of
// /proc/self/status ("VmRSS:" for the resident size, "VmHWM:" for its
// peak), in MiB; -1 when the line is missing.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace tvl::bench {

inline long status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size())) / 1024;
  }
  return -1;
}

}  // namespace tvl::bench
