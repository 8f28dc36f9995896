#include "exif/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/guarded.h"
#include "base/process_end.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::exif {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "tvl-exiftool-";
// Held locked by the process that made the folder, for as long as it runs.
constexpr std::string_view kOwnerName = ".owner";
// A folder without its owner file is one a run is making this moment, or
// one of a version before the owner file; that one may still be in use
// (each argument file changes the folder), so only one idle this long goes.
constexpr auto kUnownedAge = std::chrono::hours(1);

struct Folder {
  std::optional<fs::path> dir;
  platform::UniqueFd owner;  // the lock on dir's owner file
  bool swept = false;
};
Guarded<Folder> g_folder;

void remove_dir() {
  g_folder.with_locked([](Folder& f) {
    std::error_code ec;
    if (f.dir) fs::remove_all(*f.dir, ec);
  });
}

bool still_private(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

// Whether the run that made `dir` has ended: its owner file is there and
// no one holds its lock, or there is none and the folder is old.
bool left_behind(const fs::path& dir, const struct stat& st) {
  platform::UniqueFd owner(::open((dir / kOwnerName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!owner.valid()) {
    if (errno != ENOENT) return false;
    const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    return std::chrono::system_clock::now() - changed > kUnownedAge;
  }
  return ::flock(owner.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::size_t sweep_left_behind(const fs::path& base) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    if (!entry.path().filename().string().starts_with(kFolderPrefix)) continue;
    struct stat st {};
    if (!still_private(entry.path()) || ::lstat(entry.path().c_str(), &st) != 0) continue;
    if (!left_behind(entry.path(), st)) continue;
    std::error_code gone;
    fs::remove_all(entry.path(), gone);
    if (!gone) ++removed;
  }
  return removed;
}

Result<std::filesystem::path> private_dir() {
  return g_folder.with_locked([](Folder& f) -> Result<fs::path> {
    if (f.dir && still_private(*f.dir)) return *f.dir;
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // A run that was killed could not remove its folder; the first use of
    // the next one does.
    if (!std::exchange(f.swept, true)) sweep_left_behind(base);
    std::string pattern = (base / (std::string(kFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Error(platform::os_error_text(errno)).context("creating private folder in " + base.string());
    }
    const fs::path made(pattern);
    auto owner = platform::UniqueFd::open(made / kOwnerName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (owner.ok() && ::flock(owner->get(), LOCK_EX | LOCK_NB) == 0) f.owner = std::move(owner).value();
    const bool first = !f.dir.has_value();
    f.dir = made;
    if (first) at_process_end(remove_dir);
    return made;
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
