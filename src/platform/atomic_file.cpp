#include "platform/atomic_file.h"

#include <dirent.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <set>
#include <string>

#include "base/guarded.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kModeBits = 07777;
constexpr std::string_view kSuffix = ".tvl-tmp";
// A folder is swept once per process; the memory of swept folders is
// dropped past this many so a long session cannot grow it without bound.
constexpr std::size_t kMaxSweptFolders = 4096;
// Attempts at a fresh name when one is taken (a dead writer of the same pid).
constexpr int kNameAttempts = 16;

// Numbers the temporary files of this process; never reset.
std::atomic<std::uint64_t> g_temp_counter{0};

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
  if (pid == ::getpid()) return true;
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  std::error_code ec_self, ec_other;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec_self);
  const fs::path other = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec_other);
  if (ec_self || ec_other) return true;
  return self == other;
}

void sweep_once(const fs::path& folder) {
  std::error_code ec;
  const fs::path key = fs::absolute(folder, ec).lexically_normal();
  if (ec) return;
  const bool first = swept_folders().with_locked([&](std::set<fs::path>& swept) {
    if (swept.size() >= kMaxSweptFolders) swept.clear();
    return swept.insert(key).second;
  });
  if (first) remove_stale_temp_files(folder);
}

}  // namespace

void sync_folder(const fs::path& folder) {
  if (auto dir = UniqueFd::open(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY); dir.ok())
    ::fsync(dir->get());
}

fs::path temp_sibling(const fs::path& target, pid_t pid, std::uint64_t counter) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "file";
  return target.parent_path() / fmt::format(".{}.{}.{}{}", name, pid, counter, kSuffix);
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
    if (!pid || writer_may_be_alive(*pid)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

Status write_file_atomic(const fs::path& target, std::span<const std::byte> bytes, const AtomicWriteOptions& options) {
  const fs::path folder = folder_of(target);
  sweep_once(folder);

  struct stat old {};
  const bool keep = options.keep_existing_mode && ::stat(target.c_str(), &old) == 0;

  // O_EXCL: a name left by a dead writer that had our pid is never reused.
  fs::path tmp;
  Result<UniqueFd> file = Error("no temporary name");
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    tmp = temp_sibling(target, ::getpid(), g_temp_counter.fetch_add(1));
    file = UniqueFd::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, keep ? 0600 : options.create_mode);
    if (file.ok() || errno != EEXIST) break;
  }
  if (!file.ok()) return std::move(file).error();
  UniqueFd fd = std::move(file).value();
  const auto discard = [&](Error error) {
    fd.reset();
    ::unlink(tmp.c_str());
    return error;
  };

  if (auto st = write_all(fd.get(), bytes); !st.ok()) return discard(std::move(st).error());
  // A card's file system may refuse some bits; the bytes matter more.
  if (keep) ::fchmod(fd.get(), old.st_mode & kModeBits);
  const bool synced = options.durability == Durability::Synced;
  if (synced && ::fsync(fd.get()) != 0) return discard(os_error(errno));
  if (auto st = fd.close(); !st.ok()) return discard(std::move(st).error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return discard(os_error(errno));
  if (synced) sync_folder(folder);
  return {};
}

Status write_file_atomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  return write_file_atomic(target, std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), options);
}

}  // namespace tvl::platform
