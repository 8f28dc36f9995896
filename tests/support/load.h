// A time bound of what a user would notice (an answer within a second) holds
// on a machine with cores to spare. A machine that runs more than a task per
// core meanwhile (other tests, builds) stretches every answer, and the bound
// with it: by the tasks waiting per core over the last minute, at least 1.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tvl::test {

inline double load_per_core() {
  double load[1] = {0};
  if (::getloadavg(load, 1) != 1) return 1;
  return std::max(1.0, load[0] / std::max(1u, std::thread::hardware_concurrency()));
}

// `bound` stretched by the load now.
template <class Rep, class Period>
std::chrono::milliseconds under_load(std::chrono::duration<Rep, Period> bound) {
  const auto ms = std::chrono::duration<double, std::milli>(bound).count() * load_per_core();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace tvl::test
