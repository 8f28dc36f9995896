/*
 * Puts one file per call under a new name: start() opens a temporary file, the bytes are written
 * or copied into it, and finish() syncs it, compares its size and commits it under the first free
 * name. Moving and linking try a single rename or link first and fall back to copy_new_file(),
 * carrying along the suffix they had reached. Failures come back as OsFailure values. The fault
 * hook is the state that calls on different threads share.
 */
#include "processing/transfer/place_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/guarded.h"
#include "base/os_error.h"
#include "platform/atomic_file.h"
#include "platform/open_file.h"

namespace tvl::processing::transfer {
namespace {

constexpr std::size_t kCopyChunk = 8 << 20;

// Read by every placing thread.
Guarded<std::shared_ptr<const FaultHook>> g_hook;

int injected(std::string_view stage, const std::filesystem::path& target) { return injected_fault(stage, target); }

// Errors of link(2) that say the file system cannot give a file a second
// name here, as opposed to a name being taken or a failing disk.
bool cannot_link(int code) {
  return code == EXDEV || code == EPERM || code == EOPNOTSUPP || code == EMLINK || code == ENOSYS;
}

constexpr std::size_t kCompareChunk = 1 << 20;

// Fills `data` from offset `at`, looping because pread may return less than asked. End of file
// before `size` bytes is a failure, so a file that shrinks while it is compared counts as
// different.
bool read_exactly(int fd, std::uint8_t* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t r = ::pread(fd, data, size, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    size -= static_cast<std::size_t>(r);
    at += r;
  }
  return true;
}

OsFailure failure(int code) { return OsFailure{code, os_error_text(code)}; }

// Why `source` cannot be moved: it is missing or is not a regular file (a
// link is not followed).
std::optional<OsFailure> irregular_source(const std::filesystem::path& source) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return OsFailure{0, platform::kNotRegularFile};
  return std::nullopt;
}

// After a taken name: the next letter suffix, or how placing the file ends.
std::optional<OsFailure> pass_taken_name(Placement& where) {
  if (where.on_taken == OnTaken::Refuse) return failure(EEXIST);
  // The limit is tested before the step, so suffix 999 itself is still tried. The step changes the
  // caller's `where`, whose path must then be built again: after IMG.jpg comes IMGA.jpg, then
  // IMGB.jpg.
  if (where.suffix >= kMaxSuffix) return OsFailure{EEXIST, std::string(kNoFreeName)};
  ++where.suffix;
  return std::nullopt;
}

// The temporary file until it has its name: removed unless committed.
using PendingFile = platform::AtomicFile;

Result<std::unique_ptr<PendingFile>, OsFailure> start(const Placement& where) {
  // Cleared so that a failure that sets no errno is reported with code 0 and not with a number
  // left by an earlier call.
  errno = 0;
  auto temp = PendingFile::create(where.path(), 0600);
  if (!temp) return OsFailure{errno, temp.error().message()};
  return std::make_unique<PendingFile>(std::move(temp).value());
}

Status write_all(int fd, const std::uint8_t* data, std::size_t size, const std::filesystem::path& target, int* err) {
  while (size > 0) {
    if (int e = injected("write", target)) {
      *err = e;
      return Error(os_error_text(e));
    }
    const std::size_t n = std::min(size, kCopyChunk);
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return Error(os_error_text(errno));
    }
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  return {};
}

// Copies the whole of `in` into `out`: in-kernel where the file systems
// allow it, else through a buffer.
Result<void, OsFailure> copy_fd(int in, int out, const std::filesystem::path& target) {
  bool kernel = true;
  std::vector<std::uint8_t> buffer;
  while (true) {
    if (int e = injected("write", target)) return failure(e);
    if (kernel) {
      // With null offsets the kernel advances both descriptors. If it can copy no further after,
      // say, 16 MiB, the read below goes on from there and nothing is copied twice.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
        return failure(errno);
      }
      kernel = false;
      buffer.resize(kCopyChunk);
    }
    const ssize_t r = ::read(in, buffer.data(), buffer.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (r == 0) return {};
    int err = 0;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(r), target, &err)) return failure(err);
  }
}

// Syncs the file, checks its size and gives it its name without replacing
// anything; a taken name is passed over or refused.
Result<Placed, OsFailure> finish(PendingFile& file, Placement where, off_t expected_size) {
  const auto target = where.path();
  if (int e = injected("sync", target)) return failure(e);
  if (const int e = file.try_sync(); e != 0) return failure(e);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return failure(errno);
  // `expected_size` was fixed before the bytes were written, so a source that grew or shrank
  // meanwhile fails here: 120 bytes copied from a file opened at 100 are refused, and the
  // temporary file does not get the name.
  if (st.st_size != expected_size) {
    return OsFailure{EIO, "copy incomplete: " + std::to_string(st.st_size) + " of " + std::to_string(expected_size) +
                              " bytes written"};
  }
  while (true) {
    const auto candidate = where.path();
    if (int e = injected("link", candidate)) return failure(e);
    // The commit itself finds out whether the name is taken; a check beforehand would let two
    // threads choose the same one. The bytes are written once, however many names are tried.
    const int err = file.commit_as(candidate, platform::Replace::No);
    if (err == 0) return Placed{candidate, where.suffix};
    if (err != EEXIST) return failure(err);
    if (auto end = pass_taken_name(where)) return *end;
  }
}

}  // namespace

bool OsFailure::disk_full() const { return code == ENOSPC || code == EDQUOT; }

std::string suffix_letters(int k) {
  std::string out;
  while (k > 0) {
    // The digits run from 1 to 26 with no zero, so each step takes one off first. For 999: 998 %
    // 26 = 10 gives K and 998 / 26 = 38; 37 % 26 = 11 gives L and 37 / 26 = 1; the last step gives
    // A, so ALK.
    --k;
    out.insert(out.begin(), static_cast<char>('A' + k % 26));
    k /= 26;
  }
  return out;
}

std::string suffixed_name(const std::string& name, int k) {
  if (k <= 0) return name;
  // Only the last dot counts: a.tar.gz with suffix 2 becomes a.tarB.gz.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return name + suffix_letters(k);
  return name.substr(0, dot) + suffix_letters(k) + name.substr(dot);
}

Result<Placed, OsFailure> write_new_file(Placement where, std::span<const std::uint8_t> bytes, mode_t mode) {
  auto file = TRY(start(where));
  int err = 0;
  if (!write_all(file->fd(), bytes.data(), bytes.size(), where.path(), &err)) return failure(err);
  // Unlike a mode given at creation, fchmod is not cut down by the umask. It comes before
  // finish(), so the final name does not appear with the temporary file's 0600.
  if (::fchmod(file->fd(), mode) != 0) return failure(errno);
  return finish(*file, std::move(where), static_cast<off_t>(bytes.size()));
}

Result<Placed, OsFailure> copy_new_file(Placement where, const std::filesystem::path& source) {
  struct stat src_st {};
  errno = 0;
  auto in = platform::open_regular_file(source, &src_st);
  if (!in) return OsFailure{errno, in.error().message()};
  auto file = TRY(start(where));
  TRY(copy_fd(in->get(), file->fd(), where.path()));
  if (::fchmod(file->fd(), src_st.st_mode & 0777) != 0) return failure(errno);
  const struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
  // This has to follow the last write, since writing would set the modification time anew.
  if (::futimens(file->fd(), times) != 0) return failure(errno);
  return finish(*file, std::move(where), src_st.st_size);
}

Result<Moved, OsFailure> move_new_file(Placement where, const std::filesystem::path& source) {
  if (auto refused = irregular_source(source)) return *refused;
  while (true) {
    const auto candidate = where.path();
    if (int e = injected("link", candidate)) return failure(e);
    const int err = platform::rename_file(source, candidate, platform::Replace::No);
    if (err == 0) {
      platform::sync_folder(where.folder);
      return Moved{Placed{candidate, where.suffix}, std::nullopt};
    }
    // Any error but a taken name leads to the copy, not just EXDEV. `where` keeps its suffix, so
    // the copy does not try the taken names again.
    if (err != EEXIST) break;
    if (auto end = pass_taken_name(where)) return *end;
  }
  // Another volume (or a file system without no-replace renames): a synced,
  // size-checked copy first; the source goes only once the copy stands.
  Moved moved{TRY(copy_new_file(std::move(where), source)), std::nullopt};
  // A source that cannot be removed does not fail the call: the copy already has its name, and the
  // reason goes back in source_kept.
  if (::unlink(source.c_str()) != 0) {
    moved.source_kept = failure(errno);
  } else {
    platform::sync_folder(source.parent_path());
  }
  return moved;
}

Result<Placed, OsFailure> link_or_copy_new_file(Placement where, const std::filesystem::path& source) {
  if (auto refused = irregular_source(source)) return *refused;
  while (true) {
    const auto candidate = where.path();
    if (int e = injected("link", candidate)) return failure(e);
    // A test stands in for a card on another volume by answering EXDEV here.
    const int refused = injected("hard-link", candidate);
    if (refused != 0) errno = refused;
    if (refused == 0 && ::link(source.c_str(), candidate.c_str()) == 0) {
      platform::sync_folder(where.folder);
      return Placed{candidate, where.suffix};
    }
    if (cannot_link(errno)) break;
    if (errno != EEXIST) return failure(errno);
    if (auto end = pass_taken_name(where)) return *end;
  }
  return copy_new_file(std::move(where), source);
}

bool same_content(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  auto fa = platform::open_regular_file(a, &sa);
  auto fb = platform::open_regular_file(b, &sb);
  if (!fa || !fb || sa.st_size != sb.st_size) return false;
  std::vector<std::uint8_t> ba(kCompareChunk), bb(kCompareChunk);
  for (off_t at = 0; at < sa.st_size;) {
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB; two empty files skip the loop and are equal.
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(sa.st_size - at, kCompareChunk));
    if (!read_exactly(fa->get(), ba.data(), n, at) || !read_exactly(fb->get(), bb.data(), n, at)) return false;
    if (std::memcmp(ba.data(), bb.data(), n) != 0) return false;
    at += static_cast<off_t>(n);
  }
  return true;
}

int injected_fault(std::string_view stage, const std::filesystem::path& target) {
  // Copies the pointer under the lock and calls the hook after releasing it, so a slow hook does
  // not hold the lock and one replaced meanwhile lives until its call ends.
  const auto hook = g_hook.with_locked([](const std::shared_ptr<const FaultHook>& h) { return h; });
  return hook ? (*hook)(stage, target) : 0;
}

void set_fault_hook(FaultHook hook) {
  // An empty function is stored as null, since injected_fault() tests only the pointer and calling
  // an empty std::function throws.
  auto shared = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  g_hook.with_locked([&](std::shared_ptr<const FaultHook>& h) { h = std::move(shared); });
}

}  // namespace tvl::processing::transfer
