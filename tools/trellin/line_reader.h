// Reads a file descriptor line by line through a fixed 8 KiB buffer. A line
// ends at "\n" (the last one needs none) and loses a "\r" just before it.
// Lines longer than a cap are skipped whole rather than held in memory. One
// reader per descriptor, used from one thread; the descriptor stays owned by
// the caller.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace trellin {

class LineReader {
 public:
  enum class Status {
    kLine,     // `line` holds the next line
    kTooLong,  // a line above the cap was read and dropped
    kError,    // the read failed; `error` holds the system's text; nothing more is read
    kEnd,
  };

  static constexpr std::size_t kBufferBytes = 8192;
  static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

  explicit LineReader(int fd, std::size_t max_line_bytes = kMaxLineBytes) : fd_(fd), max_line_(max_line_bytes) {}

  Status next(std::string& line);
  const std::string& error() const { return error_; }

 private:
  bool fill();  // false at the end of the input or after a failure

  int fd_;
  std::size_t max_line_;
  std::array<char, kBufferBytes> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace trellin
