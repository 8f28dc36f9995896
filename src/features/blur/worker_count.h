// How many threads a focus pool starts: the logical processors less
// `reserve`, clamped to [low, high] (`fallback` when the count is unknown),
// never more than there are files; and the name a crashed pool's error
// carries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace tvl::features::blur {

struct WorkerRange {
  std::size_t reserve = 0;
  std::size_t low = 2;
  std::size_t high = 6;
  std::size_t fallback = 4;
};

inline std::size_t worker_count(std::size_t processors, std::size_t files, WorkerRange range) {
  const std::size_t wanted =
      processors == 0 ? range.fallback
                      : std::clamp(processors > range.reserve ? processors - range.reserve : 0, range.low, range.high);
  return std::min(wanted, files);
}

inline std::size_t worker_count(std::size_t files, WorkerRange range) {
  return worker_count(std::thread::hardware_concurrency(), files, range);
}

// A worker that threw ends the pool with "<task> task join: <what>".
inline Status named_join(Status pool, std::string_view task) {
  if (pool) return pool;
  constexpr std::string_view kPoolPrefix = "parallel_for task join: ";
  std::string what = pool.error().message();
  if (what.starts_with(kPoolPrefix)) what.erase(0, kPoolPrefix.size());
  return Error(std::string(task) + " task join: " + what);
}

}  // namespace tvl::features::blur
