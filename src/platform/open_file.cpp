/*
 * Opens a file first and judges it afterwards by its descriptor, so the checks and later reads
 * concern the same file even if the name is replaced. The descriptor also yields a name under
 * /proc/self/fd, which real_path_of reads back as a link.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace tvl::platform {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* st, FinalLink links) {
  const int follow = links == FinalLink::Followed ? 0 : O_NOFOLLOW;
  auto opened = UniqueFd::open(path, O_RDONLY | follow | O_NONBLOCK | O_NOCTTY);
  if (!opened) {
    // Saved at once, because building the error text may itself change errno.
    const int err = errno;
    Error e(err == ELOOP ? std::string(kSymbolicLink) : os_error_text(err));
    errno = err;
    return e;
  }
  UniqueFd fd = std::move(opened).value();
  struct stat own {};
  struct stat* s = st != nullptr ? st : &own;
  if (::fstat(fd.get(), s) != 0) {
    const int err = errno;
    Error e(os_error_text(err));
    errno = err;
    return e;
  }
  if (!S_ISREG(s->st_mode)) {
    // No system call failed here, so a stale errno must not look like the cause.
    errno = 0;
    return Error(kNotRegularFile);
  }
  // Of the flags F_SETFL changes, the open set O_NONBLOCK alone, so clearing
  // them all needs no F_GETFL first.
  if (::fcntl(fd.get(), F_SETFL, 0) != 0) {
    const int err = errno;
    Error e(os_error_text(err));
    errno = err;
    return e;
  }
  return fd;
}

std::string fd_path(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

std::optional<std::string> real_path_of(const UniqueFd& fd) {
  char real[PATH_MAX];
  const ssize_t n = ::readlink(fd_path(fd).c_str(), real, sizeof real);
  // readlink adds no terminator and cuts a long target silently, so a completely filled buffer is
  // treated as cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof real) return std::nullopt;
  return std::string(real, static_cast<std::size_t>(n));
}

}  // namespace tvl::platform
