/*
 * Cuts the byte stream into lines: next() consumes the unread range from begin_ to end_ and calls
 * fill() once it is empty, so one line may be pieced together from several reads.
 */
#include "line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trellin {

bool LineReader::fill() {
  if (done_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A failed read may fail the same way forever: it ends the input.
    if (n < 0) {
      failed_ = true;
      error_ = std::strerror(errno);
    }
    done_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    if (begin_ == end_ && !fill()) {
      // A partial line gathered before the failure is not delivered. done_ stays set, so the call
      // after this one returns kEnd.
      if (failed_) {
        failed_ = false;  // reported once
        return Status::kError;
      }
      // Bytes seen since the last newline still form a final line.
      if (!any) return Status::kEnd;
      break;
    }
    any = true;
    const char* start = buffer_.data() + begin_;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : end_ - begin_;
    if (!too_long) {
      // The cap leaves out the newline but includes a trailing "\r", which is removed only later.
      if (line.size() + take > max_line_) {
        too_long = true;
        line.clear();
        line.shrink_to_fit();
      } else {
        line.append(start, take);
      }
    }
    begin_ += take;
    if (nl) {
      ++begin_;
      if (!too_long && !line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
  }
  return too_long ? Status::kTooLong : Status::kLine;
}

}  // namespace trellin
