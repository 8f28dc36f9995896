#include "exif/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/os_error.h"

namespace tvl::exif {
namespace {

std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;  // guarded by g_mutex

void remove_dir_at_exit() {
  std::error_code ec;
  if (g_dir) std::filesystem::remove_all(*g_dir, ec);
}

bool still_private(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

}  // namespace

Result<std::filesystem::path> private_dir() {
  std::lock_guard lock(g_mutex);
  if (g_dir && still_private(*g_dir)) return *g_dir;
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "tvl-exiftool-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error(platform::os_error_text(errno)).context("creating private folder in " + base.string());
  }
  const bool first = !g_dir.has_value();
  g_dir = std::filesystem::path(pattern);
  if (first) std::atexit(remove_dir_at_exit);
  return *g_dir;
}

Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view content) {
  auto dir = TRY(private_dir());
  auto path = dir / std::string(name);
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(platform::os_error_text(errno)).context("creating " + path.string());
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return Error(platform::os_error_text(err)).context("writing " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return Error(platform::os_error_text(err)).context("writing " + path.string());
  }
  return path;
}

}  // namespace tvl::exif
