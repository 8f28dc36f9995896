// Whole milliseconds on the monotonic clock since construction, for the
// stage times of the analysis log lines. Plain data; one thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace tvl::face::local {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  std::chrono::steady_clock::duration elapsed() const { return std::chrono::steady_clock::now() - start_; }
  std::int64_t ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

inline std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace tvl::face::local
