#include "processing/write_lock/write_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/logging.h"
#include "platform/os_error.h"

namespace tvl::processing::write_lock {
namespace {

constexpr mode_t kModeBits = 07777;

// Numbers the temporary files of this process; never reset.
std::atomic<std::uint64_t> g_temp_counter{0};

Error os_error(int err) { return Error(platform::os_error_text(err)); }

Status write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the rename durable; a folder that cannot be synced is not an error
// of the replace (the data itself is already on disk).
void sync_parent(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  if (parent.empty()) parent = ".";
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace

WriteUnlock unlock_for_write(const std::filesystem::path& path) {
  WriteUnlock guard{path, std::nullopt};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return guard;
  const mode_t mode = st.st_mode & kModeBits;
  if ((mode & S_IWUSR) != 0) return guard;
  if (::chmod(path.c_str(), mode | S_IWUSR) != 0) {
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
  if (::chmod(guard.path.c_str(), *lifted) != 0) {
    logging::error(kTarget, "could not put the lock back on {} after a write: {}", guard.path.string(),
                   platform::os_error_text(errno));
  }
}

std::filesystem::path temp_sibling(const std::filesystem::path& target, pid_t pid, std::uint64_t counter) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) name = "file";
  return target.parent_path() / fmt::format(".{}.{}.{}.tvl-tmp", name, pid, counter);
}

Status replace_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes) {
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  const std::filesystem::path tmp = temp_sibling(target, ::getpid(), n);

  struct stat old;
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  const mode_t old_mode = replacing ? (old.st_mode & kModeBits) : 0;
  // A protected target stays protected: the writer must unlock it first,
  // even where the file system would let the rename through.
  if (replacing && (old_mode & S_IWUSR) == 0) return os_error(EACCES);

  // Private until it carries the target's mode, so the new bytes of a
  // private file are never readable by others on the way.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return os_error(errno);
  auto discard = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return os_error(err);
  };

  if (auto st = write_all(fd, bytes.data(), bytes.size()); !st) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return st;
  }

  if (replacing) ::fchmod(fd, old_mode);

  if (::fsync(fd) != 0) return discard(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return discard(errno);

  if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(errno);
  sync_parent(target);
  return {};
}

Status replace_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_atomic(target, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

}  // namespace tvl::processing::write_lock

namespace tvl::exif::native_write {

bool is_jpeg(std::string_view path) {
  std::string lower(path);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto dot = lower.rfind('.');
  std::string_view ext = dot == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(dot + 1);
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

}  // namespace tvl::exif::native_write
