#include "exif/journal_replay.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "exif/exif_internal.h"
#include "exif/write_journal.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::exif::journal {
namespace {

using platform::UniqueFd;

// Two replays of one journal at once would each patch the same photos.
std::mutex g_replay_order;

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr std::string_view kLegacyLinkSuffix = ".folder";

// Whether a journal is gone after a replay, or kept (for a later one).
enum class Left { Gone, Kept };

// The names in an open folder; the folder stays open.
std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  UniqueFd dup(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!dup.valid()) return names;
  DIR* dir = ::fdopendir(dup.get());
  if (dir == nullptr) return names;
  dup.release();  // closedir closes it
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Opens the folder at the absolute `path` one component at a time, none of
// them a symbolic link: a folder swapped for a link since the journal was
// written leads nowhere.
Result<UniqueFd> open_folder_without_links(const std::string& path) {
  if (!path.starts_with('/')) return Error("the folder's path is not absolute");
  UniqueFd fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  for (const auto& part : std::filesystem::path(path).relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return Error("the folder's path climbs out of it");
    UniqueFd next(::openat(fd.get(), name.c_str(), kOpenFlags | O_DIRECTORY));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR) return Error("the folder's path leads through a symbolic link");
      return os_error(errno);
    }
    fd = std::move(next);
  }
  return fd;
}

// Brings the photos of one journal forward and syncs them; whether none is
// left to do. A photo that is gone, or is another file now, has nothing left
// to finish.
bool finish_entries(int folder_fd, const std::string& where, const std::vector<Entry>& entries) {
  bool all_done = true;
  for (const Entry& e : entries) {
    auto opened = open_for_patch(folder_fd, e);
    if (!opened.fd) {
      if (opened.refusal == Refusal::Missing || opened.refusal == Refusal::NotTheSameFile) {
        logging::warn(kTarget, "write journal {}: {} left as it is: {}", where, e.name, opened.fd.error().full());
        continue;
      }
      all_done = false;
      logging::error(kTarget, "write journal {}: could not finish {}: {}", where, e.name, opened.fd.error().full());
      continue;
    }
    const int fd = opened.fd->get();
    if (auto st = apply(fd, e, Direction::Forward); !st) {
      // Blocks the file system will not insert leave the photo old and whole.
      struct stat now;
      if (e.inserted > 0 && ::fstat(fd, &now) == 0 && static_cast<std::uint64_t>(now.st_size) == e.old_size) continue;
      all_done = false;
      logging::error(kTarget, "write journal {}: could not finish {}: {}", where, e.name, st.error().full());
      continue;
    }
    if (::fdatasync(fd) != 0) {
      all_done = false;
      logging::error(kTarget, "write journal {}: could not sync {}: {}", where, e.name, platform::os_error_text(errno));
    }
  }
  return all_done;
}

// Replays the journal `name` of the private folder; with `only_for`, a
// journal written for another folder is left alone.
Left replay_private(int dir_fd, const std::filesystem::path& dir, const std::string& name,
                    const std::string* only_for) {
  const std::string where = (dir / name).string();
  UniqueFd fd(::openat(dir_fd, name.c_str(), kOpenFlags));
  if (!fd.valid()) return errno == ENOENT ? Left::Gone : Left::Kept;
  // A writer that is still running holds the lock of its journal.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Left::Kept;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Left::Kept;
  // Its writer finished and removed it after this open.
  if (st.st_nlink == 0) return Left::Gone;
  auto bytes = read_whole(fd.get());
  if (!bytes) {
    logging::warn(kTarget, "could not read the write journal {}: {}", where, bytes.error().full());
    return Left::Kept;
  }
  auto journal = decode(*bytes);
  if (!journal) {
    // Cut short: the writer died before it synced the journal, so it had not
    // touched a photo yet.
    logging::info(kTarget, "write journal {}: incomplete, no photo was changed; removed", where);
  } else {
    if (only_for && journal->folder != *only_for) return Left::Kept;
    auto folder = open_folder_without_links(journal->folder);
    if (!folder) {
      logging::warn(kTarget, "write journal {}: the folder {} cannot be opened: {}; kept", where, journal->folder,
                    folder.error().full());
      return Left::Kept;
    }
    if (!finish_entries(folder->get(), where, journal->entries)) return Left::Kept;
    logging::info(kTarget, "write journal {}: {} photo(s) in {} finished after an interrupted write", where,
                  journal->entries.size(), journal->folder);
  }
  ::unlinkat(dir_fd, name.c_str(), 0);
  ::fsync(dir_fd);
  return Left::Gone;
}

// "<pid>.<n>.folder" → ".tvl-journal.<pid>.<n>": the record an older version
// kept of each journal it wrote beside the photos.
std::optional<std::string> legacy_journal_of(std::string_view link) {
  if (!link.ends_with(kLegacyLinkSuffix)) return std::nullopt;
  const std::string_view stem = link.substr(0, link.size() - kLegacyLinkSuffix.size());
  const auto dot = stem.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == stem.size()) return std::nullopt;
  for (std::size_t i = 0; i < stem.size(); ++i)
    if (i != dot && (stem[i] < '0' || stem[i] > '9')) return std::nullopt;
  return std::string(kLegacyPrefix) + std::string(stem);
}

// Replays the journal an older version recorded under `link`. It is the
// program's own only when it is the regular file of that name, this user's,
// with no other name; anything else in its place is never read or followed.
Left replay_legacy(int dir_fd, const std::string& link, const std::string& journal_name) {
  struct stat lst;
  if (::fstatat(dir_fd, link.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(lst.st_mode)) return Left::Kept;
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(dir_fd, link.c_str(), target, sizeof target - 1);
  if (n <= 0) return Left::Kept;
  target[n] = '\0';
  const auto drop_record = [&] {
    ::unlinkat(dir_fd, link.c_str(), 0);
    ::fsync(dir_fd);
    return Left::Gone;
  };
  char* resolved = ::realpath(target, nullptr);
  // A folder not there now (a card taken out) is tried at a later start.
  if (resolved == nullptr) return Left::Kept;
  const std::string real(resolved);
  std::free(resolved);
  auto folder = open_folder_without_links(real);
  if (!folder) return Left::Kept;
  const std::string where = (std::filesystem::path(real) / journal_name).string();
  UniqueFd fd(::openat(folder->get(), journal_name.c_str(), kOpenFlags));
  if (!fd.valid()) {
    // ENOENT: its writer removed it and died before the record.
    if (errno != ENOENT) logging::warn(kTarget, "write journal {}: not the program's own; ignored", where);
    return drop_record();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    logging::warn(kTarget, "write journal {}: not the program's own; ignored", where);
    return drop_record();
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Left::Kept;
  auto bytes = read_whole(fd.get());
  if (!bytes) return Left::Kept;
  if (auto entries = decode_legacy(*bytes)) {
    if (!finish_entries(folder->get(), where, *entries)) return Left::Kept;
    logging::info(kTarget, "write journal {}: {} photo(s) finished after an interrupted write", where, entries->size());
  } else {
    logging::info(kTarget, "write journal {}: incomplete, no photo was changed; removed", where);
  }
  ::unlinkat(folder->get(), journal_name.c_str(), 0);
  ::fsync(folder->get());
  return drop_record();
}

// Replays the private folder's journals (only those for `only_for` when
// given, and the older version's records only at start-up).
void replay(const std::string* only_for) {
  std::lock_guard lock(g_replay_order);
  const std::uint64_t marks = owed_marks();
  // Start-up also makes the folder, or takes an older version's back to 0700.
  auto dir = journal_folder(only_for ? MakeFolder::No : MakeFolder::IfMissing);
  if (!dir) {
    logging::warn(kTarget, "write journals: {}", dir.error().full());
    return;
  }
  auto dir_fd = UniqueFd::open(*dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!dir_fd) {
    // No journal was ever written here.
    if (errno == ENOENT) clear_owed(marks);
    return;
  }
  // Journals cut short while being staged.
  if (!only_for) platform::remove_stale_temp_files(*dir);
  bool left = false;
  for (const std::string& name : names_in(dir_fd->get())) {
    if (name.ends_with(kSuffix)) {
      left |= replay_private(dir_fd->get(), *dir, name, only_for) == Left::Kept;
    } else if (auto legacy = legacy_journal_of(name)) {
      left |= only_for || replay_legacy(dir_fd->get(), name, *legacy) == Left::Kept;
    }
  }
  if (!left) clear_owed(marks);
}

}  // namespace

void replay_owed() { replay(nullptr); }

void replay_owed_for(const std::filesystem::path& folder) {
  if (!maybe_owed()) return;
  char* resolved = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (resolved == nullptr) return;
  const std::string real(resolved);
  std::free(resolved);
  replay(&real);
}

}  // namespace tvl::exif::journal
