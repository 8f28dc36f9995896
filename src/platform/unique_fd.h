// Owner of one file descriptor: closed by the destructor, moved by leaving
// the source empty. Not thread-safe; one owner at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace tvl::platform {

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

  // Opens `path` for reading; get() is -1 (with errno set) on failure.
  static UniqueFd open_readonly(const std::filesystem::path& path, int extra_flags = 0) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags));
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace tvl::platform
