// While one lives, the process has no descriptor free: its soft limit is
// the lowest free number, so the next open, socket or pipe fails with
// EMFILE. The limit comes back at the end, or at restore(). For tests of
// what runs out of descriptors.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

namespace tvl::test {

class NoDescriptorFree {
 public:
  NoDescriptorFree() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    lowest_free_ = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
    if (lowest_free_ < 0) return;
    ::close(lowest_free_);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free_);
    set_.store(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
  }
  ~NoDescriptorFree() { restore(); }
  NoDescriptorFree(const NoDescriptorFree&) = delete;
  NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;

  // Whether the limit is in place: the test cannot go on without it.
  bool in_place() const { return set_.load(); }
  // The limit, which is also the count of descriptors open below it.
  int limit() const { return lowest_free_; }
  // From any thread, once.
  void restore() {
    if (set_.exchange(false)) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  int lowest_free_ = -1;
  std::atomic<bool> set_{false};
};

}  // namespace tvl::test
