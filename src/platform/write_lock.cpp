#include "platform/write_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::platform::write_lock {
namespace {

constexpr mode_t kModeBits = 07777;

Error os_error(int err) { return Error(platform::os_error_text(err)); }

// The file itself, never what a link at `path` points to (a replace puts a
// new file in the link's place; the file elsewhere is not this write's).
platform::UniqueFd open_file_itself(const std::filesystem::path& path, struct stat& st) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

WriteUnlock unlock_for_write(const std::filesystem::path& path) {
  WriteUnlock guard{path, std::nullopt};
  struct stat st;
  const auto fd = open_file_itself(path, st);
  if (!fd.valid()) return guard;
  const mode_t mode = st.st_mode & kModeBits;
  if ((mode & S_IWUSR) != 0) return guard;
  if (::fchmod(fd.get(), mode | S_IWUSR) != 0) {
    logging::warn(kTarget, "could not make {} writable for a write: {}", path.string(), platform::os_error_text(errno));
    return guard;
  }
  guard.lifted = mode;
  return guard;
}

void relock(WriteUnlock& guard) {
  std::optional<mode_t> lifted;
  lifted.swap(guard.lifted);
  if (!lifted) return;
  struct stat st;
  const auto fd = open_file_itself(guard.path, st);
  if (!fd.valid() || ::fchmod(fd.get(), *lifted) != 0) {
    logging::error(kTarget, "could not put the lock back on {} after a write: {}", guard.path.string(),
                   platform::os_error_text(errno));
  }
}

Status replace_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes) {
  // A protected target stays protected: the writer must unlock it first,
  // even where the file system would let the rename through.
  struct stat old;
  if (::stat(target.c_str(), &old) == 0 && (old.st_mode & S_IWUSR) == 0) return os_error(EACCES);
  return platform::write_file_atomic(target, bytes, {.create_mode = 0666, .keep_existing_mode = true});
}

Status replace_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_atomic(target, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

}  // namespace tvl::platform::write_lock
