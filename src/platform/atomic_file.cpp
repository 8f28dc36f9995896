#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/read_file.h"

namespace tvl::platform {
namespace {

constexpr std::string_view kAtomicTarget = "tarnsvale_local_lib::platform::atomic_file";

namespace fs = std::filesystem;

constexpr mode_t kModeBits = 07777;
constexpr std::string_view kSuffix = ".tvl-tmp";
// The longest name of a folder entry on the file systems photos live on.
constexpr std::size_t kMaxNameBytes = 255;
// A folder is swept once per process; the memory of swept folders is
// dropped past this many so a long session cannot grow it without bound.
constexpr std::size_t kMaxSweptFolders = 4096;
// Attempts at a fresh name when one is taken (a dead writer of the same pid).
constexpr int kNameAttempts = 16;

// When this process began, on the file system's clock (a coarse one): a
// sibling with this process's pid that was last written before it is a
// leftover of an earlier process that had the same pid.
timespec coarse_now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}
const timespec g_process_start = coarse_now();

bool before_start(const timespec& t) {
  return t.tv_sec < g_process_start.tv_sec ||
         (t.tv_sec == g_process_start.tv_sec && t.tv_nsec < g_process_start.tv_nsec);
}

std::uint64_t random_counter() {
  std::uint64_t n = 0;
  random_bytes(reinterpret_cast<std::uint8_t*>(&n), sizeof n);
  return n;
}

// At most this many export folders are remembered, the newest first.
constexpr std::size_t kMaxRememberedFolders = 32;
constexpr std::uint64_t kMaxFolderListBytes = kMaxRememberedFolders * (PATH_MAX + 1);

struct FolderList {
  fs::path file;
  std::vector<fs::path> folders;
  bool loaded = false;
};
Guarded<FolderList>& folder_list() {
  static Guarded<FolderList> list;
  return list;
}

// Only absolute, plain paths are taken from the list file: it is a stored
// record, and a sweep removes no file that is not a temporary of this program.
std::vector<fs::path> read_folder_list(const fs::path& file) {
  std::vector<fs::path> out;
  auto text = read_whole_file(file, kMaxFolderListBytes);
  if (!text) return out;
  std::istringstream in(std::move(text).value());
  std::string line;
  while (out.size() < kMaxRememberedFolders && std::getline(in, line)) {
    const fs::path p(line);
    if (line.empty() || line.find('\0') != std::string::npos || !p.is_absolute() || p.lexically_normal() != p) continue;
    out.push_back(p);
  }
  return out;
}

Guarded<std::set<fs::path>>& swept_folders() {
  static Guarded<std::set<fs::path>> folders;
  return folders;
}

Error os_error(int err) { return Error(os_error_text(err)); }

Status write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// True when `pid` still runs this program, or when that cannot be told
// (another user's process): only the siblings of writers known to be gone
// are removed.
bool writer_may_be_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  std::error_code ec_self, ec_other;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec_self);
  const fs::path other = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec_other);
  if (ec_self || ec_other) return true;
  return self == other;
}

// Whether a sibling named for this process is a leftover: older than this
// process and locked by no live temporary file of it.
bool own_leftover(int dir_fd, const char* name, const struct stat& st) {
  if (!before_start(st.st_mtim)) return false;
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

void sweep_stale_temp_files_once(const fs::path& folder) {
  std::error_code ec;
  const fs::path key = fs::absolute(folder, ec).lexically_normal();
  if (ec) return;
  const bool first = swept_folders().with_locked([&](std::set<fs::path>& swept) {
    if (swept.size() >= kMaxSweptFolders) swept.clear();
    return swept.insert(key).second;
  });
  if (first) remove_stale_temp_files(folder);
}

void set_temp_folder_list(const fs::path& list_file) {
  folder_list().with_locked([&](FolderList& list) {
    list.file = list_file;
    list.folders.clear();
    list.loaded = false;
  });
}

void prepare_user_temp_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::path key = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  if (ec) return;
  const std::string text = key.string();
  folder_list().with_locked([&](FolderList& list) {
    if (list.file.empty() || text.find('\n') != std::string::npos) return;
    if (!list.loaded) {
      list.folders = read_folder_list(list.file);
      list.loaded = true;
    }
    if (!list.folders.empty() && list.folders.front() == key) return;
    std::erase(list.folders, key);
    list.folders.insert(list.folders.begin(), key);
    if (list.folders.size() > kMaxRememberedFolders) list.folders.resize(kMaxRememberedFolders);
    std::string out;
    for (const auto& f : list.folders) out += f.string() + "\n";
    // Remembered before the writer's temporary exists, so that a kill at
    // any later moment leaves it in a folder the next start sweeps.
    // Unremembered, the folder's leftovers are swept only once it is used again.
    logging::warn_if_failed(kAtomicTarget, write_file_atomic(list.file, out), "remembering the folder list");
  });
  sweep_stale_temp_files_once(key);
}

std::size_t sweep_remembered_temp_folders() {
  const auto folders = folder_list().with_locked([](FolderList& list) {
    if (list.file.empty()) return std::vector<fs::path>{};
    if (!list.loaded) {
      list.folders = read_folder_list(list.file);
      list.loaded = true;
    }
    return list.folders;
  });
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += remove_stale_temp_files(folder);
  return removed;
}

void sync_folder(const fs::path& folder) {
  if (auto dir = UniqueFd::open(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY); dir.ok())
    ::fsync(dir->get());
}

bool sync_file_system(const fs::path& folder) {
  auto dir = UniqueFd::open(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
  return dir.ok() && ::syncfs(dir->get()) == 0;
}

fs::path temp_sibling(const fs::path& target, pid_t pid, std::uint64_t counter) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "file";
  // The name part gives way, so that any name the folder takes can be written.
  const std::string tail = fmt::format(".{}.{}{}", pid, counter, kSuffix);
  const std::size_t room = kMaxNameBytes - 1 - tail.size();
  return target.parent_path() / fmt::format(".{}{}", text::utf8_prefix(name, room), tail);
}

std::optional<pid_t> temp_sibling_writer(std::string_view name) {
  if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  // ".<name>.<pid>.<counter>": the counter is digits, perhaps after a letter.
  const auto counter_dot = rest.rfind('.');
  if (counter_dot == std::string_view::npos) return std::nullopt;
  std::string_view counter = rest.substr(counter_dot + 1);
  if (!counter.empty() && counter.front() >= 'a' && counter.front() <= 'z') counter.remove_prefix(1);
  if (counter.empty() || counter.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, counter_dot);
  const auto pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const std::string_view digits = rest.substr(pid_dot + 1);
  pid_t pid = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (err != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::size_t remove_stale_temp_files(const fs::path& folder) {
  auto dir_fd = UniqueFd::open(folder, O_RDONLY | O_DIRECTORY);
  if (!dir_fd.ok()) return 0;
  DIR* dir = ::fdopendir(dir_fd->get());
  if (dir == nullptr) return 0;
  dir_fd->release();  // closedir closes it
  std::size_t removed = 0;
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const auto pid = temp_sibling_writer(name);
    if (!pid) continue;
    const bool own = *pid == ::getpid();
    if (!own && writer_may_be_alive(*pid)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (own && !own_leftover(::dirfd(dir), entry->d_name, st)) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

Result<TempFile> create_temp_sibling(const fs::path& target, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    fs::path path = temp_sibling(target, ::getpid(), random_counter());
    auto file = UniqueFd::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!file.ok()) {
      if (errno == EEXIST && attempt + 1 < kNameAttempts) continue;
      return std::move(file).error();
    }
    // Held until the file is renamed or removed: a sweep passes it over.
    ::flock(file->get(), LOCK_EX | LOCK_NB);
    return TempFile{std::move(path), std::move(file).value()};
  }
}

int rename_file(const fs::path& from, const fs::path& to, Replace replace) {
  if (replace == Replace::Yes) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Without the flag a hard link claims the name exclusively.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Neither (some FUSE and network file systems, folders): the name is
  // checked just before; a writer racing in that moment is not stopped.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status rename_into_place(const fs::path& from, const fs::path& to, Replace replace) {
  if (const int err = rename_file(from, to, replace); err != 0) return os_error(err);
  return {};
}

AtomicFile::AtomicFile(fs::path target, TempFile temp, Durability durability)
    : target_(std::move(target)), path_(std::move(temp.path)), fd_(std::move(temp.fd)), durability_(durability) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      durability_(other.durability_),
      synced_(other.synced_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
    durability_ = other.durability_;
    synced_ = other.synced_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

Result<AtomicFile> AtomicFile::create(const fs::path& target, mode_t mode, Durability durability) {
  sweep_stale_temp_files_once(folder_of(target));
  return AtomicFile(target, TRY(create_temp_sibling(target, mode)), durability);
}

Status AtomicFile::write(std::span<const std::byte> bytes) { return write_all(fd_.get(), bytes); }

Status AtomicFile::write(std::string_view bytes) {
  return write(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

Status AtomicFile::sync() {
  if (const int err = try_sync(); err != 0) return os_error(err);
  return {};
}

int AtomicFile::try_sync() {
  if (synced_ || !fd_.valid()) return 0;
  if (::fsync(fd_.get()) != 0) return errno;
  synced_ = true;
  return 0;
}

void AtomicFile::discard() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

int AtomicFile::commit_as(const fs::path& name, Replace replace, Close close, FolderSync folder) {
  if (path_.empty()) return EBADF;
  if (durability_ == Durability::Synced) {
    if (const int err = try_sync(); err != 0) return err;
  }
  // Only a head start: the sync that makes the file durable comes later.
  if (durability_ == Durability::Batched && fd_.valid())
    (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // A delayed write error (a network file system) shows at the close.
  if (close == Close::AtCommit && fd_.valid() && ::close(fd_.release()) != 0 && errno != EINTR) return errno;
  if (const int err = rename_file(path_, name, replace); err != 0) return err;
  path_.clear();
  if (durability_ == Durability::Synced && folder == FolderSync::Now) sync_folder(folder_of(name));
  return 0;
}

Status AtomicFile::commit(Replace replace, FolderSync folder) {
  if (const int err = commit_as(target_, replace, Close::AtCommit, folder); err != 0) return os_error(err);
  return {};
}

Status write_file_atomic(const fs::path& target, std::span<const std::byte> bytes, const AtomicWriteOptions& options) {
  struct stat old {};
  const bool keep = options.keep_existing_mode && ::stat(target.c_str(), &old) == 0;
  auto file = TRY(AtomicFile::create(target, keep ? 0600 : options.create_mode, options.durability));
  TRY(file.write(bytes));
  // A card's file system may refuse some bits; the bytes matter more.
  if (keep) ::fchmod(file.fd(), old.st_mode & kModeBits);
  return file.commit(Replace::Yes);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  return write_file_atomic(target, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), options);
}

}  // namespace tvl::platform
