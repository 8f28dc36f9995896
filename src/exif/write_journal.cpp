#include "exif/write_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "processing/write_lock/write_lock.h"

namespace tvl::exif::journal {
namespace {

constexpr std::string_view kMagic = "TVLJOURNAL1\n";
constexpr std::string_view kTrailer = "END\n";
constexpr mode_t kModeBits = 07777;

std::atomic<std::uint64_t> g_counter{0};
std::mutex g_registry_mutex;
std::filesystem::path g_registry;  // guarded by g_registry_mutex

Error os_error(int err) { return Error(platform::os_error_text(err)); }

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct Writer {
  std::vector<std::uint8_t> out;
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  void blob(const std::vector<std::uint8_t>& b) {
    u64(b.size());
    bytes(b.data(), b.size());
  }
};

struct Reader {
  const std::vector<std::uint8_t>& in;
  std::size_t at = 0;
  bool ok = true;
  bool need(std::size_t n) {
    if (!ok || in.size() - at < n) ok = false;
    return ok;
  }
  // A little-endian number of `size` bytes.
  std::uint64_t number(std::size_t size) {
    if (!need(size)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    at += size;
    return v;
  }
  std::uint64_t u64() { return number(8); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::vector<std::uint8_t> blob() {
    const std::uint64_t n = u64();
    if (!need(n)) return {};
    std::vector<std::uint8_t> b(in.begin() + static_cast<std::ptrdiff_t>(at),
                                in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return b;
  }
};

Result<std::vector<std::uint8_t>> read_whole(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buf, buf + n);
  }
}

// The entries of a folder, listed without throwing: a folder that cannot be
// read, or goes away part-way, lists what was read.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  return out;
}

std::filesystem::path registry() {
  std::lock_guard lock(g_registry_mutex);
  return g_registry;
}

// Brings one photo of a replayed journal forward and syncs it.
Status replay_entry(const std::filesystem::path& folder, const Entry& e) {
  const std::filesystem::path photo = folder / e.name;
  auto fd = TRY(open_for_patch(photo, e.mode));
  if (auto st = apply(fd.get(), e, Direction::Forward); !st) {
    // Blocks the file system will not insert leave the photo old and whole.
    struct stat now;
    if (e.inserted > 0 && ::fstat(fd.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) == e.old_size)
      return {};
    return st;
  }
  if (::fdatasync(fd.get()) != 0) return os_error(errno);
  return {};
}

// Replays one journal file; answers whether it is gone.
bool replay_one(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path path = folder / name;
  auto opened = platform::UniqueFd::open(path, O_RDONLY);
  if (!opened) return errno == ENOENT;
  const int fd = opened->get();
  // A writer that is still running holds the lock of its journal.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Its writer finished and removed it after this open.
  if (st.st_nlink == 0) return true;
  auto bytes = read_whole(fd);
  if (!bytes) {
    logging::warn(kTarget, "could not read the write journal {}: {}", path.string(), bytes.error().full());
    return false;
  }
  auto entries = decode(*bytes);
  bool all_done = true;
  if (!entries) {
    // Cut short: the writer died before it synced the journal, so it had not
    // touched a photo yet.
    logging::info(kTarget, "write journal {}: incomplete, no photo was changed; removed", path.string());
  } else {
    for (const Entry& e : *entries) {
      if (auto s = replay_entry(folder, e); !s) {
        all_done = false;
        logging::error(kTarget, "write journal {}: could not finish {}: {}", path.string(), e.name, s.error().full());
      }
    }
    logging::info(kTarget, "write journal {}: {} photo(s) finished after an interrupted write", path.string(),
                  entries->size());
  }
  if (!all_done) return false;
  ::unlink(path.c_str());
  platform::sync_folder(folder);
  return true;
}

}  // namespace

bool is_journal_name(std::string_view name) { return name.starts_with(kPrefix); }

Status write_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::vector<std::uint8_t> encode(const std::vector<Entry>& entries) {
  Writer w;
  w.bytes(kMagic.data(), kMagic.size());
  w.u32(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    w.blob(std::vector<std::uint8_t>(e.name.begin(), e.name.end()));
    w.u64(e.old_size);
    w.u64(e.new_size);
    w.u64(static_cast<std::uint64_t>(e.old_mtime.tv_sec));
    w.u64(static_cast<std::uint64_t>(e.old_mtime.tv_nsec));
    w.u32(static_cast<std::uint32_t>(e.mode));
    w.u64(e.inserted);
    w.u32(static_cast<std::uint32_t>(e.ranges.size()));
    for (const Range& r : e.ranges) {
      w.u64(r.offset);
      w.blob(r.old_bytes);
      w.blob(r.new_bytes);
    }
  }
  w.u64(fnv1a(w.out.data(), w.out.size()));
  w.bytes(kTrailer.data(), kTrailer.size());
  return std::move(w.out);
}

std::optional<std::vector<Entry>> decode(const std::vector<std::uint8_t>& bytes) {
  const std::size_t fixed = kMagic.size() + 4 + 8 + kTrailer.size();
  if (bytes.size() < fixed) return std::nullopt;
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  if (std::memcmp(bytes.data() + bytes.size() - kTrailer.size(), kTrailer.data(), kTrailer.size()) != 0)
    return std::nullopt;
  const std::size_t body = bytes.size() - kTrailer.size() - 8;
  Reader sum{bytes, body};
  if (sum.u64() != fnv1a(bytes.data(), body)) return std::nullopt;
  Reader r{bytes, kMagic.size()};
  const std::uint32_t count = r.u32();
  std::vector<Entry> entries;
  for (std::uint32_t k = 0; k < count && r.ok; ++k) {
    Entry e;
    auto name = r.blob();
    e.name.assign(name.begin(), name.end());
    e.old_size = r.u64();
    e.new_size = r.u64();
    e.old_mtime.tv_sec = static_cast<time_t>(r.u64());
    e.old_mtime.tv_nsec = static_cast<long>(r.u64());
    e.mode = static_cast<mode_t>(r.u32()) & kModeBits;
    e.inserted = r.u64();
    const std::uint32_t ranges = r.u32();
    for (std::uint32_t j = 0; j < ranges && r.ok; ++j) {
      Range range;
      range.offset = r.u64();
      range.old_bytes = r.blob();
      range.new_bytes = r.blob();
      e.ranges.push_back(std::move(range));
    }
    // A name that leaves the folder is not one this writer wrote.
    if (e.name.empty() || e.name.find('/') != std::string::npos || e.name == "." || e.name == "..") r.ok = false;
    entries.push_back(std::move(e));
  }
  if (!r.ok || r.at != body) return std::nullopt;
  return entries;
}

Status apply(int fd, const Entry& e, Direction direction) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_error(errno);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size != e.old_size && size != e.new_size) return Error("the photo changed on disk since its write began");
  bool forward = direction == Direction::Forward;
  if (e.inserted > 0) {
    const off_t len = static_cast<off_t>(e.inserted);
    if (forward && size == e.old_size) {
      if (::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, len) != 0) return os_error(errno);
    } else if (!forward && size == e.new_size) {
      // Blocks that cannot be taken out again: finish the write instead.
      if (::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, len) != 0) forward = true;
    }
  }
  for (const Range& r : e.ranges) {
    const auto& b = forward ? r.new_bytes : r.old_bytes;
    TRY(write_at(fd, b.data(), b.size(), static_cast<off_t>(r.offset)));
  }
  if (!forward) {
    const timespec times[2] = {{0, UTIME_OMIT}, e.old_mtime};
    ::futimens(fd, times);
  }
  return {};
}

Result<platform::UniqueFd> open_for_patch(const std::filesystem::path& path, mode_t mode) {
  mode &= kModeBits;
  const bool protect = (mode & S_IWUSR) == 0;
  if (protect && ::chmod(path.c_str(), mode | S_IWUSR) != 0) return os_error(errno);
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  const int open_err = errno;
  // The descriptor keeps its write access; the photo is protected again at
  // once (and the journal puts the mode back should this process die here).
  if (protect) ::chmod(path.c_str(), mode);
  if (!fd.valid()) return os_error(open_err);
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & kModeBits) != mode) ::fchmod(fd.get(), mode);
  return fd;
}

Result<Live> Live::begin(const std::filesystem::path& folder, const std::vector<Entry>& entries) {
  const std::uint64_t n = g_counter.fetch_add(1);
  const std::filesystem::path path = folder / fmt::format("{}{}.{}", kPrefix, ::getpid(), n);
  // Written under a temporary name and renamed once complete, synced and
  // locked: a replayer never sees a journal that is still being written.
  const std::filesystem::path staging = platform::temp_sibling(folder / "journal", ::getpid(), n);
  auto fd = TRY(platform::UniqueFd::open(staging, O_RDWR | O_CREAT | O_EXCL, 0600));
  auto discard = [&](Error e) -> Error {
    fd.reset();
    ::unlink(staging.c_str());
    return e;
  };
  if (::flock(fd.get(), LOCK_EX) != 0) return discard(os_error(errno));
  const auto bytes = encode(entries);
  if (auto s = write_at(fd.get(), bytes.data(), bytes.size(), 0); !s) return discard(std::move(s).error());
  if (::fdatasync(fd.get()) != 0) return discard(os_error(errno));
  if (::rename(staging.c_str(), path.c_str()) != 0) return discard(os_error(errno));
  platform::sync_folder(folder);
  if (auto reg = registry(); !reg.empty()) {
    // Remembered for start-up; best effort, the folder is also replayed when
    // it is next read or written.
    const auto link = reg / fmt::format("{}.{}.folder", ::getpid(), n);
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(folder, ec);
    if (!ec && ::symlink(absolute.c_str(), link.c_str()) == 0) platform::sync_folder(reg);
  }
  return Live(path, std::move(fd));
}

void Live::finish() {
  if (!fd_.valid()) return;
  ::unlink(path_.c_str());
  platform::sync_folder(path_.parent_path());
  if (auto reg = registry(); !reg.empty()) {
    // ".tvl-journal.<pid>.<n>" → "<pid>.<n>.folder"
    const std::string name = path_.filename().string().substr(kPrefix.size());
    ::unlink((reg / (name + ".folder")).c_str());
  }
  fd_.reset();
}

void replay_folder(const std::filesystem::path& folder) {
  for (const auto& path : entries_of(folder.empty() ? "." : folder))
    if (is_journal_name(path.filename().string())) replay_one(folder, path.filename().string());
}

void set_registry(const std::filesystem::path& folder) {
  paths::ensure_private_dir(folder);
  std::lock_guard lock(g_registry_mutex);
  g_registry = folder;
}

void replay_registered() {
  const auto reg = registry();
  if (reg.empty()) return;
  for (const auto& link : entries_of(reg)) {
    std::error_code lec;
    const auto folder = std::filesystem::read_symlink(link, lec);
    if (lec) continue;
    replay_folder(folder);
    // The link goes once its folder holds no journal left by a dead writer.
    bool left = false;
    for (const auto& path : entries_of(folder)) {
      if (!is_journal_name(path.filename().string())) continue;
      auto fd = platform::UniqueFd::open(path, O_RDONLY);
      if (fd && ::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) left = true;
    }
    if (!left) ::unlink(link.c_str());
  }
}

}  // namespace tvl::exif::journal
