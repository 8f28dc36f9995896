// Owner of one file descriptor: closed by the destructor, moved by leaving
// the source empty. Not thread-safe; one owner at a time. In the foundation
// so that the log sink owns its file the same way as every other folder;
// the OS layer names it platform::UniqueFd.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.h"

namespace tvl {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // open(2) with O_CLOEXEC added; the error is the system's text ("No such
  // file or directory (os error 2)") and errno is left as open set it.
  static Result<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and answers the system's error text when close(2) fails,
  // which is where a full disk can show up for a file just written.
  Status close();

 private:
  int fd_ = -1;
};

// Marks a descriptor that a library opened without O_CLOEXEC (libcurl's) so
// that no program started later inherits it: a child holding a socket keeps
// the connection open after we close it. WebKit starts its own processes.
// Our own descriptors are opened close-on-exec instead (UniqueFd::open,
// pipe2), or marked while no fork can run (platform/sockets.h).
void set_close_on_exec(int fd);

}  // namespace tvl
