/*
 * Wraps opening, closing and close-on-exec marking of descriptors, with failures turned into the
 * system's text.
 */
#include "base/unique_fd.h"

#include <cerrno>

#include "base/os_error.h"

namespace tvl {

Result<UniqueFd> UniqueFd::open(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) {
    // Saved first, because building the text may change errno.
    const int err = errno;
    Error error(os_error_text(err));
    errno = err;
    return error;
  }
  return UniqueFd(fd);
}

Status UniqueFd::close() {
  // Released before closing, so that after a failed close the destructor does not close the same
  // number again, which may by then belong to another file.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return Error(os_error_text(errno));
  return {};
}

void set_close_on_exec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tvl
