#include "exif/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/process_end.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::exif {
namespace {

Guarded<std::optional<std::filesystem::path>> g_dir;

void remove_dir() {
  g_dir.with_locked([](const std::optional<std::filesystem::path>& dir) {
    std::error_code ec;
    if (dir) std::filesystem::remove_all(*dir, ec);
  });
}

bool still_private(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

Result<std::filesystem::path> private_dir() {
  return g_dir.with_locked([](std::optional<std::filesystem::path>& dir) -> Result<std::filesystem::path> {
    if (dir && still_private(*dir)) return *dir;
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tvl-exiftool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error(platform::os_error_text(errno)).context("creating private folder in " + base.string());
    }
    const bool first = !dir.has_value();
    dir = std::filesystem::path(pattern);
    if (first) at_process_end(remove_dir);
    return *dir;
  });
}

Result<std::filesystem::path> write_private_file(std::string_view name, std::string_view content) {
  auto dir = TRY(private_dir());
  auto path = dir / std::string(name);
  ::unlink(path.c_str());
  auto fd = TRY(platform::UniqueFd::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)
                    .context("creating " + path.string()));
  const auto fail = [&](Error error) {
    fd.reset();
    ::unlink(path.c_str());
    return std::move(error).context("writing " + path.string());
  };
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error(platform::os_error_text(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (auto closed = fd.close(); !closed.ok()) return fail(std::move(closed).error());
  return path;
}

}  // namespace tvl::exif
