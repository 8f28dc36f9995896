#include "exif/write_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/guarded.h"
#include "exif/exif_internal.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/write_lock.h"

namespace tvl::exif::journal {
namespace {

constexpr std::string_view kMagic = "TVLJOURNAL2\n";
constexpr std::string_view kLegacyMagic = "TVLJOURNAL1\n";
constexpr std::string_view kTrailer = "END\n";
constexpr int kNameAttempts = 16;

struct Owed {
  bool maybe = true;        // until the first full replay says otherwise
  std::uint64_t marks = 0;  // journals left behind by this process
};

Guarded<std::filesystem::path>& configured_folder() {
  static Guarded<std::filesystem::path> folder;
  return folder;
}

Guarded<Owed>& owed() {
  static Guarded<Owed> state;
  return state;
}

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

// The blob of a name that stays inside its folder; false for any other.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The real path of an open folder, as the kernel resolved it.
Result<std::string> real_path_of(int folder_fd) {
  char buf[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", folder_fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return os_error(errno);
  if (static_cast<std::size_t>(n) >= sizeof buf) return os_error(ENAMETOOLONG);
  std::string path(buf, static_cast<std::size_t>(n));
  if (!path.starts_with('/')) return Error("the folder has no path");
  return path;
}

// Where the checksummed body of a journal with `magic` ends; none when the
// bytes are not one complete journal.
std::optional<std::size_t> framed_body(const std::vector<std::uint8_t>& bytes, std::string_view magic) {
  if (bytes.size() < magic.size() + 8 + kTrailer.size()) return std::nullopt;
  if (std::memcmp(bytes.data(), magic.data(), magic.size()) != 0) return std::nullopt;
  if (std::memcmp(bytes.data() + bytes.size() - kTrailer.size(), kTrailer.data(), kTrailer.size()) != 0)
    return std::nullopt;
  const std::size_t body = bytes.size() - kTrailer.size() - 8;
  Reader sum{bytes, body};
  if (sum.u64() != fnv1a(bytes.data(), body)) return std::nullopt;
  return body;
}

// Journals of older versions record no device and inode.
enum class Identities { Recorded, None };

std::optional<std::vector<Entry>> read_entries(Reader& r, std::size_t body, Identities identities) {
  const std::uint32_t count = r.u32();
  std::vector<Entry> entries;
  for (std::uint32_t k = 0; k < count && r.ok; ++k) {
    Entry e;
    auto name = r.blob();
    e.name.assign(name.begin(), name.end());
    if (identities == Identities::Recorded) {
      e.dev = r.u64();
      e.ino = r.u64();
    }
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
    if (!plain_name(e.name)) r.ok = false;
    entries.push_back(std::move(e));
  }
  if (!r.ok || r.at != body) return std::nullopt;
  return entries;
}

}  // namespace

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

Result<std::vector<std::uint8_t>> read_whole(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buf, buf + n);
    at += n;
  }
}

std::vector<std::uint8_t> encode(const Journal& journal) {
  Writer w;
  // One allocation: a batch's journal can reach megabytes.
  std::size_t size = kMagic.size() + 8 + journal.folder.size() + 4 + 8 + kTrailer.size();
  for (const Entry& e : journal.entries) {
    size += 8 + e.name.size() + 7 * 8 + 4 + 8 + 4;
    for (const Range& r : e.ranges) size += 3 * 8 + r.old_bytes.size() + r.new_bytes.size();
  }
  w.out.reserve(size);
  w.bytes(kMagic.data(), kMagic.size());
  w.blob(std::vector<std::uint8_t>(journal.folder.begin(), journal.folder.end()));
  w.u32(static_cast<std::uint32_t>(journal.entries.size()));
  for (const Entry& e : journal.entries) {
    w.blob(std::vector<std::uint8_t>(e.name.begin(), e.name.end()));
    w.u64(e.dev);
    w.u64(e.ino);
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

std::optional<Journal> decode(const std::vector<std::uint8_t>& bytes) {
  const auto body = framed_body(bytes, kMagic);
  if (!body) return std::nullopt;
  Reader r{bytes, kMagic.size()};
  Journal journal;
  const auto folder = r.blob();
  journal.folder.assign(folder.begin(), folder.end());
  if (!journal.folder.starts_with('/') || journal.folder.find('\0') != std::string::npos) return std::nullopt;
  auto entries = read_entries(r, *body, Identities::Recorded);
  if (!entries) return std::nullopt;
  journal.entries = std::move(*entries);
  return journal;
}

std::optional<std::vector<Entry>> decode_legacy(const std::vector<std::uint8_t>& bytes) {
  const auto body = framed_body(bytes, kLegacyMagic);
  if (!body) return std::nullopt;
  Reader r{bytes, kLegacyMagic.size()};
  return read_entries(r, *body, Identities::None);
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

PatchOpen open_for_patch(int folder_fd, const Entry& entry) {
  auto refuse = [](Refusal why, Error error) { return PatchOpen{std::move(error), why}; };
  if (!plain_name(entry.name)) return refuse(Refusal::Other, Error("the journal names a file outside its folder"));
  // O_NONBLOCK: a FIFO put in the photo's place must not hold the writer.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  platform::UniqueFd probe(::openat(folder_fd, entry.name.c_str(), O_RDONLY | kFlags));
  if (!probe.valid()) {
    const int err = errno;
    if (err == ELOOP) return refuse(Refusal::NotTheSameFile, Error("the photo is a symbolic link"));
    return refuse(err == ENOENT ? Refusal::Missing : Refusal::Other, os_error(err));
  }
  struct stat st;
  if (::fstat(probe.get(), &st) != 0) return refuse(Refusal::Other, os_error(errno));
  if (!S_ISREG(st.st_mode)) return refuse(Refusal::NotTheSameFile, Error("the photo is not a regular file"));
  if ((entry.dev != 0 || entry.ino != 0) && (st.st_dev != entry.dev || st.st_ino != entry.ino))
    return refuse(Refusal::NotTheSameFile, Error("the photo is not the file its write began on"));
  const mode_t mode = entry.mode & kModeBits;
  const bool protect = (mode & S_IWUSR) == 0;
  if (protect && ::fchmod(probe.get(), mode | S_IWUSR) != 0) return refuse(Refusal::Other, os_error(errno));
  platform::UniqueFd fd(::openat(folder_fd, entry.name.c_str(), O_RDWR | kFlags));
  const int open_err = errno;
  // The descriptor keeps its write access; the photo is protected again at
  // once (and the journal puts the mode back should this process die here).
  if (protect) ::fchmod(probe.get(), mode);
  if (!fd.valid()) return refuse(Refusal::Other, os_error(open_err));
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) return refuse(Refusal::Other, os_error(errno));
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    return refuse(Refusal::NotTheSameFile, Error("the photo was replaced during the write"));
  if ((now.st_mode & kModeBits) != mode) ::fchmod(fd.get(), mode);
  return PatchOpen{std::move(fd), Refusal::None};
}

void set_journal_folder(const std::filesystem::path& folder) {
  configured_folder().with_locked([&](std::filesystem::path& f) { f = folder; });
  // Another folder may hold anything.
  mark_owed();
}

Result<std::filesystem::path> journal_folder(MakeFolder make) {
  auto folder = configured_folder().with_locked([](const std::filesystem::path& f) { return f; });
  if (folder.empty()) {
    const auto data = paths::roaming_data_dir();
    if (!data) return Error("no data folder for the write journals");
    folder = *data / "write-journals";
  }
  if (make == MakeFolder::IfMissing && !paths::ensure_private_dir(folder))
    return Error(fmt::format("could not make {}", folder.string()));
  return folder;
}

bool maybe_owed() {
  return owed().with_locked([](const Owed& o) { return o.maybe; });
}

void mark_owed() {
  owed().with_locked([](Owed& o) {
    o.maybe = true;
    ++o.marks;
  });
}

std::uint64_t owed_marks() {
  return owed().with_locked([](const Owed& o) { return o.marks; });
}

void clear_owed(std::uint64_t marks) {
  owed().with_locked([&](Owed& o) {
    if (o.marks == marks) o.maybe = false;
  });
}

Result<Live> Live::begin(int folder_fd, std::vector<Entry> entries) {
  Journal journal{TRY(real_path_of(folder_fd).context("journal")), std::move(entries)};
  const auto folder = TRY(journal_folder(MakeFolder::IfMissing));
  // Written under a temporary name and renamed once complete and synced; the
  // lock taken with the file is held until the journal is finished, so a
  // replayer never touches a journal that is still being written or used.
  auto temp = TRY(platform::AtomicFile::create(folder / "journal", 0600));
  if (::flock(temp.fd(), LOCK_EX) != 0) return os_error(errno);
  const auto bytes = encode(journal);
  TRY(write_at(temp.fd(), bytes.data(), bytes.size(), 0));
  TRY(temp.sync());
  // A name no other journal has, never one replaced.
  std::filesystem::path path;
  for (int attempt = 0;; ++attempt) {
    path = folder / fmt::format("{}{}", platform::random_hex(8), kSuffix);
    const int err = temp.commit_as(path, platform::Replace::No, platform::AtomicFile::Close::KeepOpen);
    if (err == 0) break;
    if (err != EEXIST || attempt + 1 >= kNameAttempts) return os_error(err);
  }
  return Live(std::move(path), temp.release_fd());
}

Live::~Live() {
  if (fd_.valid()) mark_owed();
}

void Live::finish() {
  if (!fd_.valid()) return;
  ::unlink(path_.c_str());
  platform::sync_folder(path_.parent_path());
  fd_.reset();
}

}  // namespace tvl::exif::journal
