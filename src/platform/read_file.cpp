/*
 * Reads regular files into strings, whole, from the start only, or from an already opened
 * descriptor. The calls that take a path go through open_to_read(), which turns a failed open into
 * a ReadFileError; the whole-file readers then hand the descriptor to read_rest(), where the size
 * cap is enforced. Failures come back as a stage plus an errno, and text() words them.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/open_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

std::string ReadFileError::text() const {
  if (stage == Stage::TooLarge) return "the file is larger than the limit";
  if (stage == Stage::NotRegular) return kNotRegularFile;
  if (stage == Stage::Changed) return kChangedSinceChecked;
  if (stage == Stage::Open && err == ELOOP) return kSymbolicLink;
  return os_error_text(err);
}

namespace {

Result<UniqueFd, ReadFileError> open_to_read(const std::filesystem::path& path, FinalLink links) {
  auto opened = open_regular_file(path, nullptr, links);
  if (!opened.ok()) {
    // Relies on open_regular_file() leaving errno at 0 when it refused the file for its kind
    // rather than because a system call failed.
    if (errno == 0) return ReadFileError{ReadFileError::Stage::NotRegular, 0};
    return ReadFileError{ReadFileError::Stage::Open, errno};
  }
  return std::move(opened).value();
}

}  // namespace

Result<std::string, ReadFileError> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                   FinalLink links) {
  auto opened = open_to_read(path, links);
  if (!opened.ok()) return std::move(opened).error();
  return read_rest(opened.value(), max_bytes);
}

Result<std::string, ReadFileError> read_whole_checked_file(const std::filesystem::path& path, const std::string& real,
                                                           std::uint64_t max_bytes) {
  auto opened = open_to_read(path, FinalLink::Refused);
  if (!opened.ok()) return std::move(opened).error();
  // Asked of the open descriptor, not of the path again, so what is compared is the very file that
  // read_rest() goes on to read.
  if (real_path_of(opened.value()) != real) return ReadFileError{ReadFileError::Stage::Changed, 0};
  return read_rest(opened.value(), max_bytes);
}

Result<std::string, ReadFileError> read_file_head(const std::filesystem::path& path, std::size_t max_bytes,
                                                  FinalLink links) {
  auto opened = open_to_read(path, links);
  if (!opened.ok()) return std::move(opened).error();
  std::string head(max_bytes, '\0');
  std::size_t filled = 0;
  // One read may return less than asked for, so the loop goes on until the buffer is full or the
  // file ends; resize() then cuts off the unused zero bytes.
  while (filled < max_bytes) {
    const ssize_t n = ::read(opened.value().get(), head.data() + filled, max_bytes - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFileError{ReadFileError::Stage::Read, errno};
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  head.resize(filled);
  return head;
}

Result<std::string, ReadFileError> read_rest(const UniqueFd& fd, std::uint64_t max_bytes) {
  std::string text;
  // A file already past the cap is refused unread; one within it is read
  // into a buffer of its size, never one that doubled past it.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Only what lies past the current offset counts: size 100 at offset 40 leaves 60, refused
    // under a cap of 50. A failed lseek counts as offset 0.
    const auto at = static_cast<std::uint64_t>(std::max<off_t>(0, ::lseek(fd.get(), 0, SEEK_CUR)));
    if (size > at && size - at > max_bytes) return ReadFileError{ReadFileError::Stage::TooLarge, 0};
    if (size > at) text.reserve(static_cast<std::size_t>(size - at));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFileError{ReadFileError::Stage::Read, errno};
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because a file can grow after fstat or report size 0 and still
    // have content. Exactly `max_bytes` is accepted.
    if (text.size() > max_bytes) return ReadFileError{ReadFileError::Stage::TooLarge, 0};
  }
  return text;
}

}  // namespace tvl::platform
