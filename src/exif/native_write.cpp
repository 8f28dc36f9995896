#include "exif/native_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/file_changes.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "exif/exif_internal.h"
#include "exif/file_write_lock.h"
#include "exif/journal_replay.h"
#include "exif/write_journal.h"
#include "imaging/file_kind.h"
#include "imaging/xmp_sidecar.h"
#include "platform/atomic_file.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "tvl_core/merge.h"

namespace tvl::exif::native_write {
namespace wl = platform::write_lock;
namespace {

struct Hooks {
  std::function<void(const std::filesystem::path&)> before_commit;
  std::function<void(PatchStep, const std::filesystem::path&)> patch_step;
};
Guarded<Hooks> g_hooks;

std::string os_text(int err) { return platform::os_error_text(err); }

bool refused(const NativeStatus& status) { return !status.ok() && status.error().kind == NativeError::Kind::Refused; }

// What identifies the file's content at the moment it was read.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

bool same_identity(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

void run_before_commit(const std::filesystem::path& path) {
  const auto hook = g_hooks.with_locked([](const Hooks& h) { return h.before_commit; });
  if (hook) hook(path);
}

void run_patch_step(PatchStep step, const std::filesystem::path& path) {
  const auto hook = g_hooks.with_locked([](const Hooks& h) { return h.patch_step; });
  if (hook) hook(step, path);
}

// Empty when the file still is the one that was read; otherwise the reason.
std::optional<std::string> changed_since(const std::filesystem::path& path, const Identity& seen) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return os_text(errno);
  if (!same_identity(identity_of(st), seen)) return std::string("the file changed on disk during the write");
  return std::nullopt;
}

// Reads until `buffer` is full or the file ends; the number of bytes read.
Result<std::size_t> read_full(int fd, std::uint8_t* buffer, std::size_t size, off_t offset) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Copies bytes [from_offset, size) of `from` to `to` at `to_offset`, in the
// kernel where it can (which shares the extents where the file system allows).
Status copy_range(int from, off_t from_offset, off_t size, int to, off_t to_offset) {
  off_t in = from_offset, out = to_offset;
  bool kernel = true;
  while (in < size) {
    if (kernel) {
      ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
      if (n > 0) continue;
      if (n == 0) return Error("the file ended early");
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return Error(os_text(errno));
      kernel = false;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - in, 1 << 20));
    auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
    auto got = TRY(read_full(from, buf.get(), chunk, in));
    if (got == 0) return Error("the file ended early");
    TRY(journal::write_at(to, buf.get(), got, out));
    in += static_cast<off_t>(got);
    out += static_cast<off_t>(got);
  }
  return {};
}

// Scratch memory for direct I/O: aligned, one per worker thread and kept for
// the thread's life, so a batch neither zero-fills nor faults in fresh pages
// for every photo.
constexpr std::size_t kDirectAlign = 4096;
constexpr std::size_t kDirectChunk = std::size_t{4} << 20;

struct FreeMemory {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

std::uint8_t* direct_buffer() {
  thread_local std::unique_ptr<std::uint8_t, FreeMemory> buffer(
      static_cast<std::uint8_t*>(std::aligned_alloc(kDirectAlign, kDirectChunk)));
  return buffer.get();
}

bool set_direct(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

// How the image data reached the new file.
enum class Moved { Shared, Direct, NotTried };

// Moves bytes [from_offset, size) of `from` to `to` at `to_offset`, both
// offsets on a block boundary, without the processor touching them where it
// can: the file system shares the blocks (XFS with reflink, btrfs), else
// direct I/O carries them from disk to disk with no page cache in between.
// NotTried (and nothing written) when neither is offered here.
Result<Moved> move_aligned(int from, off_t from_offset, off_t size, int to, off_t to_offset) {
  file_clone_range clone{};
  clone.src_fd = from;
  clone.src_offset = static_cast<std::uint64_t>(from_offset);
  clone.src_length = 0;  // to the end of the photo
  clone.dest_offset = static_cast<std::uint64_t>(to_offset);
  if (::ioctl(to, FICLONERANGE, &clone) == 0) return Moved::Shared;
  auto refused = [&] {
    set_direct(from, false);
    set_direct(to, false);
    return Moved::NotTried;
  };
  std::uint8_t* buffer = direct_buffer();
  if (buffer == nullptr || !set_direct(from, true) || !set_direct(to, true)) return refused();
  off_t in = from_offset, out = to_offset;
  while (in < size) {
    const off_t left = (size - in + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kDirectChunk), left));
    ssize_t got = ::pread(from, buffer, want, in);
    if (got < 0 && errno == EINTR) continue;
    // A refusal of the first transfer: the file system takes no direct I/O.
    if (got < 0 && errno == EINVAL && in == from_offset) return refused();
    if (got < 0) return Error(os_text(errno));
    // Short of the end, only whole blocks go on (the next read must start on
    // a block boundary).
    if (in + got < size) got -= got % static_cast<ssize_t>(kDirectAlign);
    if (got == 0) return Error("the file ended early");
    // The last block goes out whole; the file is cut to its length after.
    const std::size_t length = static_cast<std::size_t>(got);
    const std::size_t padded = (length + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    std::fill(buffer + length, buffer + padded, std::uint8_t{0});
    for (std::size_t done = 0; done < padded;) {
      ssize_t n = ::pwrite(to, buffer + done, padded - done, out + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL && in == from_offset && done == 0) return refused();
      if (n < 0) return Error(os_text(errno));
      done += static_cast<std::size_t>(n);
    }
    in += got;
    out += got;
  }
  if (!set_direct(from, false) || !set_direct(to, false)) return Error(os_text(errno));
  if (::ftruncate(to, out) != 0) return Error(os_text(errno));
  return Moved::Direct;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// Runs fn(0) … fn(n - 1) on up to `threads` threads.
template <typename Fn>
void parallel_for(std::size_t n, std::size_t threads, Fn fn) {
  threads = std::min(threads, n);
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.push_back(spawn_named_thread("exif-write", [&](std::stop_token) {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(i);
    }));
  }
}

std::size_t worker_count(std::size_t items) {
  const unsigned procs = std::thread::hardware_concurrency();
  return std::min<std::size_t>(procs == 0 ? 2 : std::min<unsigned>(procs, 8), std::max<std::size_t>(items, 1));
}

// ---- block insertion -------------------------------------------------------

std::atomic<bool> g_insertion_allowed{true};
Guarded<std::map<dev_t, std::size_t>> g_probed;  // 0 = no insertion

// The block size with which whole blocks can be inserted at the front of a
// file in `folder`, or 0. Tried once per file system on a scratch file.
std::size_t insertion_block(const std::filesystem::path& folder) {
  if (!g_insertion_allowed.load()) return 0;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return 0;
  const auto known =
      g_probed.with_locked([&](const std::map<dev_t, std::size_t>& probed) -> std::optional<std::size_t> {
        if (auto it = probed.find(st.st_dev); it != probed.end()) return it->second;
        return std::nullopt;
      });
  if (known) return *known;
  std::size_t block = 0;
  struct statfs fs;
  constexpr long kExt4 = 0xEF53, kXfs = 0x58465342;
  if (::statfs(folder.c_str(), &fs) == 0 && (fs.f_type == kExt4 || fs.f_type == kXfs) && fs.f_bsize > 0) {
    // A scratch file, never committed: it goes with `probe`.
    if (auto probe = platform::AtomicFile::create(folder / "tvl-probe", 0600)) {
      const int fd = probe->fd();
      const std::size_t b = static_cast<std::size_t>(fs.f_bsize);
      std::vector<std::uint8_t> two(2 * b, 0x5A);
      if (journal::write_at(fd, two.data(), two.size(), 0) &&
          ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(b)) == 0)
        block = b;
    }
  }
  g_probed.with_locked([&](std::map<dev_t, std::size_t>& probed) { probed[st.st_dev] = block; });
  return block;
}

// ---- JPEG writes -------------------------------------------------------------

constexpr std::size_t kFirstHeadBytes = 65536;
constexpr std::size_t kRunGap = 64;
// Photos committed together: a quarter of the descriptors this process may
// open, within bounds, so the open files and each journal stay small.
std::size_t commit_slice() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, 16, 512);
}
// The block size assumed for extent sharing when the file system offers no
// insertion.
constexpr std::size_t kCopyBlock = 4096;

// A JPEG write planned from the file's head, carried out with the others of
// its folder.
struct JpegPlan {
  enum class Kind { Patch, Insert, Copy };
  Kind kind = Kind::Patch;
  std::filesystem::path path;
  Identity seen;
  journal::Entry entry;  // Patch and Insert: what the journal records
  // Copy: the new head and where the photo's image data starts; then the
  // complete new file beside the photo.
  tvl_core::Bytes new_head;
  std::uint64_t tail_from = 0;
  std::optional<platform::AtomicFile> temp;
};

struct Prepared {
  std::optional<NativeStatus> status;  // final unless a plan follows
  std::optional<JpegPlan> plan;
};

// Builds the new file beside the photo: the new head, then the image data
// copied by the kernel. The temporary file carries the photo's own mode from
// the start, so the rename needs no write access to the photo.
Status build_copy(JpegPlan& plan) {
  platform::UniqueFd source(::open(plan.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.valid()) return Error(os_text(errno));
  struct stat now;
  if (::fstat(source.get(), &now) != 0) return Error(os_text(errno));
  if (!same_identity(identity_of(now), plan.seen)) return Error("the file changed on disk during the write");
  const int from = source.get();
  const tvl_core::Bytes& head = plan.new_head;
  const mode_t mode = plan.entry.mode;
  plan.temp = TRY(platform::AtomicFile::create(plan.path, mode & 0600));
  const int out = plan.temp->fd();
  auto discard = [&](Error e) -> Status {
    plan.temp.reset();
    return e;
  };
  if (::fchmod(out, mode) != 0) return discard(Error(os_text(errno)));
  const off_t size = plan.seen.size;
  const off_t head_len = static_cast<off_t>(head.size());
  off_t src = static_cast<off_t>(plan.tail_from);
  off_t dst = head_len;
  // When the head grew by whole blocks, the image data keeps its place inside
  // its blocks: copying from a block boundary lets the file system share them.
  // The head is written after the image data: the block where they meet
  // holds the end of the old head until then.
  const off_t block = kCopyBlock;
  Moved moved = Moved::NotTried;
  if ((head_len - src) % block == 0) {
    const off_t back = src % block;
    src -= back;
    dst -= back;
    auto m = move_aligned(from, src, size, out, dst);
    if (!m) return discard(std::move(m).error());
    moved = *m;
  }
  if (moved == Moved::NotTried) {
    if (auto s = copy_range(from, src, size, out, dst); !s) return discard(std::move(s).error());
  }
  if (auto s = journal::write_at(out, head.data(), head.size(), 0); !s) return discard(std::move(s).error());
  return {};
}

Prepared prepare_jpeg(const std::filesystem::path& path, tvl_core::Fields fields, std::size_t block) {
  // A photo that is a symbolic link is patched nowhere by this writer: its
  // journal could only name the link.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == ELOOP) return {NativeError::refused("symlink"), std::nullopt};
  if (!fd.valid()) return {NativeError::failed("read: " + os_text(errno)), std::nullopt};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {NativeError::failed("read: " + os_text(errno)), std::nullopt};
  if (!S_ISREG(st.st_mode)) return {NativeError::failed("read: the photo is not a regular file"), std::nullopt};
  const Identity seen = identity_of(st);

  // A head that grows by whole blocks can take inserted blocks, or share the
  // image data's extents with the copy where the file system can.
  const std::size_t align = block > 0 ? block : kCopyBlock;
  // Only the head is read, and no read-ahead into the image data: the
  // metadata of a camera file sits in its first few KiB, so the first read
  // takes 64 KiB and the full head only when the segments reach further.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_RANDOM);
  tvl_core::Bytes head(kFirstHeadBytes);
  auto got = read_full(fd.get(), head.data(), head.size(), 0);
  if (!got) return {NativeError::failed("read: " + got.error().full()), std::nullopt};
  head.resize(*got);
  auto merged = tvl_core::merge::merge_head(head, fields, align);
  if (*got == kFirstHeadBytes && !merged.ok() && merged.refusal() == tvl_core::RefusalCode::WalkError) {
    head.resize(kHeadBytes);
    auto more = read_full(fd.get(), head.data() + kFirstHeadBytes, kHeadBytes - kFirstHeadBytes,
                          static_cast<off_t>(kFirstHeadBytes));
    if (!more) return {NativeError::failed("read: " + more.error().full()), std::nullopt};
    *got += *more;
    head.resize(*got);
    merged = tvl_core::merge::merge_head(head, fields, align);
  }
  if (*got == kHeadBytes && !merged.ok() && merged.refusal() == tvl_core::RefusalCode::WalkError) {
    // Metadata that reaches beyond the head: merged from the whole file.
    head.resize(static_cast<std::size_t>(std::max<off_t>(seen.size, 0)));
    auto all = read_full(fd.get(), head.data(), head.size(), 0);
    if (!all) return {NativeError::failed("read: " + all.error().full()), std::nullopt};
    head.resize(*all);
    merged = tvl_core::merge::merge_head(head, fields, align);
  }
  if (!merged.ok()) return {NativeError::refused(std::string(tvl_core::code_text(merged.refusal()))), std::nullopt};

  auto& value = merged->value;
  if (std::holds_alternative<tvl_core::merge::MergeOutcome::Unchanged>(value)) return {Written::Noop, std::nullopt};

  JpegPlan plan;
  plan.path = path;
  plan.seen = seen;
  plan.entry.name = path.filename().string();
  plan.entry.dev = static_cast<std::uint64_t>(seen.dev);
  plan.entry.ino = static_cast<std::uint64_t>(seen.ino);
  plan.entry.old_size = static_cast<std::uint64_t>(seen.size);
  plan.entry.new_size = plan.entry.old_size;
  plan.entry.old_mtime = seen.mtime;
  plan.entry.mode = st.st_mode & kModeBits;

  if (auto* in_place = std::get_if<tvl_core::merge::MergeOutcome::InPlace>(&value)) {
    for (auto& p : in_place->patches) {
      if (p.offset > head.size() || p.bytes.size() > head.size() - p.offset)
        return {NativeError::failed("in-place write: a patch reaches beyond the end of the file"), std::nullopt};
      // Only the runs of bytes that change are written and journaled: a new
      // caption changes a few bytes of a packet padded to several KiB and of
      // the IPTC block after it. Runs closer than kRunGap stay one. A patch
      // that changes nothing still writes its first byte.
      const std::uint8_t* old = head.data() + p.offset;
      const std::size_t n = p.bytes.size();
      const std::uint8_t* fresh = p.bytes.data();
      const auto add = [&](std::size_t first, std::size_t end) {
        plan.entry.ranges.push_back(
            {p.offset + first, tvl_core::Bytes(old + first, old + end), tvl_core::Bytes(fresh + first, fresh + end)});
      };
      const std::size_t ranges_before = plan.entry.ranges.size();
      for (std::size_t k = 0; k < n;) {
        if (old[k] == p.bytes[k]) {
          ++k;
          continue;
        }
        std::size_t end = k + 1, same = 0;
        for (std::size_t j = end; j < n && same < kRunGap; ++j) {
          if (old[j] == p.bytes[j]) {
            ++same;
          } else {
            same = 0;
            end = j + 1;
          }
        }
        add(k, end);
        k = end;
      }
      if (plan.entry.ranges.size() == ranges_before && n > 0) add(0, 1);
    }
    return {std::nullopt, std::move(plan)};
  }

  auto& rewrite = std::get<tvl_core::merge::MergeOutcome::Rewrite>(value);
  const std::uint64_t tail_from = rewrite.tail_from;
  const std::uint64_t new_len = rewrite.bytes.size();
  if (block > 0 && new_len > tail_from && (new_len - tail_from) % block == 0 && tail_from <= head.size()) {
    plan.kind = JpegPlan::Kind::Insert;
    plan.entry.inserted = new_len - tail_from;
    plan.entry.new_size = plan.entry.old_size + plan.entry.inserted;
    plan.entry.ranges.push_back({0,
                                 tvl_core::Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(tail_from)),
                                 std::move(rewrite.bytes)});
    return {std::nullopt, std::move(plan)};
  }
  plan.kind = JpegPlan::Kind::Copy;
  plan.new_head = std::move(rewrite.bytes);
  plan.tail_from = tail_from;
  return {std::nullopt, std::move(plan)};
}

std::string failure_prefix(const JpegPlan& plan) {
  return plan.kind == JpegPlan::Kind::Patch ? "in-place write: " : "rewrite: ";
}

// Patches the photos of one folder where they lie, under one journal.
void commit_in_place(const std::filesystem::path& folder, std::vector<JpegPlan*>& plans,
                     std::vector<std::optional<NativeStatus>>& statuses) {
  std::vector<JpegPlan*> live;
  std::vector<journal::Entry> entries;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    JpegPlan& p = *plans[k];
    run_before_commit(p.path);
    if (auto why = changed_since(p.path, p.seen)) {
      statuses[k] = NativeError::failed(failure_prefix(p) + *why);
      continue;
    }
    live.push_back(&p);
    entries.push_back(p.entry);
  }
  if (live.empty()) return;
  auto index_of = [&](const JpegPlan* p) {
    return static_cast<std::size_t>(std::find(plans.begin(), plans.end(), p) - plans.begin());
  };
  auto folder_fd = platform::UniqueFd::open(folder, O_RDONLY | O_DIRECTORY);
  if (!folder_fd) {
    for (JpegPlan* p : live) statuses[index_of(p)] = NativeError::failed(failure_prefix(*p) + folder_fd.error().full());
    return;
  }
  auto journal = journal::Live::begin(folder_fd->get(), std::move(entries));
  if (!journal) {
    for (JpegPlan* p : live) statuses[index_of(p)] = NativeError::failed(failure_prefix(*p) + journal.error().full());
    return;
  }
  run_patch_step(PatchStep::JournalSynced, folder);
  std::atomic<bool> consistent{true};  // every photo is old or new: the journal may go
  std::vector<platform::UniqueFd> fds(live.size());
  auto roll_back = [&](std::size_t k, const Error& why) {
    JpegPlan& p = *live[k];
    // Put the old photo back rather than leave a part of the new one.
    if (!journal::apply(fds[k].get(), p.entry, journal::Direction::Back) || ::fdatasync(fds[k].get()) != 0)
      consistent = false;
    statuses[index_of(&p)] = NativeError::failed(failure_prefix(p) + why.full());
    fds[k].reset();
  };
  // Patch every photo and start its write-back, then wait for them all: the
  // disk sees the batch's writes together.
  parallel_for(live.size(), worker_count(live.size()), [&](std::size_t k) {
    JpegPlan& p = *live[k];
    auto opened = journal::open_for_patch(folder_fd->get(), p.entry);
    if (!opened.fd) {
      statuses[index_of(&p)] = NativeError::failed(failure_prefix(p) + opened.fd.error().full());
      return;
    }
    fds[k] = std::move(*opened.fd);
    if (auto st = journal::apply(fds[k].get(), p.entry, journal::Direction::Forward); !st) {
      struct stat now;
      if (p.kind == JpegPlan::Kind::Insert && ::fstat(fds[k].get(), &now) == 0 &&
          static_cast<std::uint64_t>(now.st_size) == p.entry.old_size) {
        // The file system refused the blocks and the photo is untouched: it
        // gets the copy instead (the caller runs it).
        p.kind = JpegPlan::Kind::Copy;
        p.new_head = p.entry.ranges.front().new_bytes;
        p.tail_from = p.entry.ranges.front().old_bytes.size();
        fds[k].reset();
        return;
      }
      roll_back(k, st.error());
      return;
    }
    run_patch_step(PatchStep::PhotoPatched, p.path);
    ::sync_file_range(fds[k].get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  });
  parallel_for(live.size(), worker_count(live.size()), [&](std::size_t k) {
    if (!fds[k].valid()) return;
    if (::fdatasync(fds[k].get()) != 0) {
      roll_back(k, Error(os_text(errno)));
      return;
    }
    statuses[index_of(live[k])] = live[k]->kind == JpegPlan::Kind::Patch ? Written::InPlace : Written::Rewrite;
  });
  if (consistent) journal->finish();
}

// Makes the new files durable in one pass, then renames each over its photo.
void commit_copies(std::vector<JpegPlan*>& plans, std::vector<std::optional<NativeStatus>>& statuses) {
  std::vector<std::optional<std::string>> sync_errors(plans.size());
  // The copies are bound by the disk: a few at a time, each file's write-back
  // started as soon as it is complete.
  parallel_for(plans.size(), std::min<std::size_t>(worker_count(plans.size()), 4), [&](std::size_t k) {
    JpegPlan& p = *plans[k];
    if (auto s = build_copy(p); !s) {
      sync_errors[k] = s.error().full();
    } else {
      ::sync_file_range(p.temp->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    p.new_head = {};
  });
  parallel_for(plans.size(), worker_count(plans.size()), [&](std::size_t k) {
    if (!plans[k]->temp) return;
    if (auto s = plans[k]->temp->sync(); !s) sync_errors[k] = s.error().message();
  });
  std::set<std::filesystem::path> folders;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    JpegPlan& p = *plans[k];
    auto fail = [&](const std::string& why) {
      p.temp.reset();
      statuses[k] = NativeError::failed("rewrite: " + why);
    };
    if (sync_errors[k]) {
      fail(*sync_errors[k]);
      continue;
    }
    run_before_commit(p.path);
    if (auto why = changed_since(p.path, p.seen)) {
      fail(*why);
      continue;
    }
    // Replacing the photo is the point; the folders are synced once below.
    if (auto s = p.temp->commit(platform::Replace::Yes, platform::FolderSync::ByCaller); !s) {
      fail(s.error().message());
      continue;
    }
    folders.insert(folder_of(p.path));
    statuses[k] = Written::Rewrite;
  }
  for (const auto& f : folders) platform::sync_folder(f);
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

NativeStatus sidecar_status(const std::filesystem::path& raw, const std::filesystem::path& sidecar,
                            tvl_core::Fields fields) {
  // A sidecar for a photo that is not there would be an orphan.
  struct stat raw_st;
  if (::stat(raw.c_str(), &raw_st) != 0) return NativeError::failed("read: " + os_text(errno));

  std::string text;
  std::optional<Identity> seen;
  auto opened = platform::UniqueFd::open(sidecar, O_RDONLY);
  if (!opened) {
    if (errno != ENOENT) return NativeError::failed("read sidecar: " + opened.error().full());
  } else {
    const int fd = opened->get();
    struct stat st;
    if (::fstat(fd, &st) != 0) return NativeError::failed("read sidecar: " + os_text(errno));
    if (S_ISDIR(st.st_mode)) return NativeError::failed("read sidecar: " + os_text(EISDIR));
    if (static_cast<std::uint64_t>(st.st_size) > imaging::kMaxXmpSidecarBytes) {
      return NativeError::failed(
          fmt::format("read sidecar: the sidecar is larger than {} MiB", imaging::kMaxXmpSidecarBytes >> 20));
    }
    seen = identity_of(st);
    text.resize(static_cast<std::size_t>(st.st_size));
    auto got = read_full(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
    if (!got) return NativeError::failed("read sidecar: " + got.error().full());
    text.resize(*got);
    if (!text::is_valid_utf8(text)) return NativeError::refused("sidecar-not-utf8");
  }

  std::string out;
  if (blank(text)) {
    auto packet = tvl_core::merge::new_packet(fields);
    if (!packet.ok()) return NativeError::refused(std::string(tvl_core::code_text(packet.refusal())));
    if (!packet->has_value()) return Written::Noop;
    out = std::move(**packet);
  } else if (text.find("<x:xmpmeta") != std::string::npos) {
    auto merged = tvl_core::merge::merge_into_packet(text, fields);
    if (!merged.ok()) return NativeError::refused(std::string(tvl_core::code_text(merged.refusal())));
    if (!merged->has_value()) return Written::Noop;
    out = std::move(**merged);
  } else {
    return NativeError::refused("sidecar-not-xmp");
  }

  run_before_commit(sidecar);
  if (seen) {
    if (auto why = changed_since(sidecar, *seen)) return NativeError::failed("write sidecar: " + *why);
  } else if (::access(sidecar.c_str(), F_OK) == 0) {
    return NativeError::failed("write sidecar: the sidecar appeared on disk during the write");
  }
  if (auto s = wl::replace_file_atomic(sidecar, out); !s)
    return NativeError::failed("write sidecar: " + s.error().full());
  return Written::Sidecar;
}

NativeStatus sidecar_write(const std::filesystem::path& raw, tvl_core::Fields fields) {
  const std::filesystem::path sidecar = sidecar_for(raw);
  auto guard = wl::unlock_for_write(sidecar);
  NativeStatus status = sidecar_status(raw, sidecar, fields);
  wl::relock(guard);
  if (!refused(status)) file_changes::post(sidecar.string());
  return status;
}

// Union-find over request indexes.
struct Groups {
  std::vector<std::size_t> parent;
  explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace

std::string_view written_text(Written written) {
  switch (written) {
    case Written::InPlace:
      return "in-place";
    case Written::Rewrite:
      return "rewrite";
    case Written::Sidecar:
      return "sidecar";
    case Written::Noop:
      break;
  }
  return "noop";
}

std::string status_text(const NativeStatus& status) {
  return status.ok() ? std::string(written_text(*status)) : status.error().text;
}

void set_before_commit_hook(std::function<void(const std::filesystem::path&)> hook) {
  g_hooks.with_locked([&](Hooks& h) { h.before_commit = std::move(hook); });
}

void set_patch_step_hook(std::function<void(PatchStep, const std::filesystem::path&)> hook) {
  g_hooks.with_locked([&](Hooks& h) { h.patch_step = std::move(hook); });
}

void set_block_insertion(bool allowed) { g_insertion_allowed.store(allowed); }

std::filesystem::path sidecar_for(const std::filesystem::path& raw) {
  if (auto found = imaging::find_xmp_sidecar(raw)) return *found;
  std::filesystem::path s = raw;
  s.replace_extension(".xmp");
  return s;
}

NativeResult write_native(const PerFileApply& request) { return write_round({request}).front(); }

std::vector<std::vector<std::size_t>> group_by_file(const std::vector<PerFileApply>& requests) {
  Groups g(requests.size());
  std::unordered_map<std::string, std::size_t> first_with_key;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    for (auto& key : write::file_lock_keys(requests[i].file_path)) {
      auto [it, fresh] = first_with_key.emplace(std::move(key), i);
      if (!fresh) g.join(i, it->second);
    }
  }
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto [it, fresh] = group_of_root.emplace(g.find(i), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

std::string summary_line(const std::vector<NativeStatus>& statuses) {
  std::size_t in_place = 0, rewrite = 0, sidecar = 0, noop = 0, failed = 0, to_exiftool = 0;
  std::map<std::string, std::size_t> refusals;
  for (const auto& s : statuses) {
    if (s.ok()) {
      switch (*s) {
        case Written::InPlace:
          ++in_place;
          break;
        case Written::Rewrite:
          ++rewrite;
          break;
        case Written::Sidecar:
          ++sidecar;
          break;
        case Written::Noop:
          ++noop;
          break;
      }
    } else if (refused(s)) {
      ++refusals[s.error().text];
      ++to_exiftool;
    } else {
      ++failed;
    }
  }
  std::string breakdown;
  if (!refusals.empty()) {
    breakdown = " [";
    bool first = true;
    for (const auto& [code, n] : refusals) {
      if (!first) breakdown += ", ";
      first = false;
      breakdown += fmt::format("{}\u00d7{}", code, n);
    }
    breakdown += "]";
  }
  return fmt::format(
      "native write: {} item(s) \u2014 in-place {}, rewrite {}, sidecar {}, no-op {}, failed {}, "
      "to ExifTool {}{}",
      statuses.size(), in_place, rewrite, sidecar, noop, failed, to_exiftool, breakdown);
}

std::vector<NativeResult> write_round(const std::vector<PerFileApply>& requests) {
  const std::size_t n = requests.size();
  // A journal owed to a folder is replayed before the folder is written
  // again, and the temporary files of killed writers go.
  std::set<std::filesystem::path> folders;
  for (const auto& r : requests) folders.insert(folder_of(r.file_path));
  std::map<std::filesystem::path, std::size_t> blocks;
  for (const auto& f : folders) {
    journal::replay_owed_for(f);
    platform::sweep_stale_temp_files_once(f);
    blocks[f] = insertion_block(f);
  }

  std::vector<Prepared> prepared(n);
  // Reading the heads waits on the disk more than on the processor.
  parallel_for(n, std::min<std::size_t>(n, 4 * worker_count(n)), [&](std::size_t i) {
    const std::filesystem::path path = requests[i].file_path;
    switch (imaging::file_kind(requests[i].file_path)) {
      case imaging::FileKind::Raster:
        prepared[i].status = NativeError::refused("not-native");
        if (imaging::is_jpeg(requests[i].file_path))
          prepared[i] = prepare_jpeg(path, requests[i].fields, blocks[folder_of(path)]);
        break;
      case imaging::FileKind::Raw:
        prepared[i].status = sidecar_write(path, requests[i].fields);
        break;
      case imaging::FileKind::Other:
        prepared[i].status = NativeError::refused("not-native");
        break;
    }
  });

  // Each folder's photos that change where they lie share one journal; the
  // copies of the whole batch share one sync pass.
  std::map<std::filesystem::path, std::vector<std::size_t>> in_place;
  std::vector<std::size_t> copies;
  for (std::size_t i = 0; i < n; ++i) {
    if (!prepared[i].plan) continue;
    if (prepared[i].plan->kind == JpegPlan::Kind::Copy) {
      copies.push_back(i);
    } else {
      in_place[folder_of(prepared[i].plan->path)].push_back(i);
    }
  }
  // In slices, so that the files open at once and each journal stay small.
  auto commit = [&](const std::vector<std::size_t>& indexes, auto&& fn) {
    const std::size_t slice = commit_slice();
    for (std::size_t from = 0; from < indexes.size(); from += slice) {
      const std::size_t to = std::min(indexes.size(), from + slice);
      std::vector<JpegPlan*> plans;
      std::vector<std::optional<NativeStatus>> statuses(to - from);
      for (std::size_t k = from; k < to; ++k) plans.push_back(&*prepared[indexes[k]].plan);
      fn(plans, statuses);
      for (std::size_t k = from; k < to; ++k)
        if (statuses[k - from]) prepared[indexes[k]].status = std::move(statuses[k - from]);
    }
  };
  for (auto& [folder, indexes] : in_place) {
    commit(indexes, [&](auto& plans, auto& statuses) { commit_in_place(folder, plans, statuses); });
    for (std::size_t i : indexes)
      if (!prepared[i].status && prepared[i].plan->kind == JpegPlan::Kind::Copy) copies.push_back(i);
  }
  commit(copies, [&](auto& plans, auto& statuses) { commit_copies(plans, statuses); });

  std::vector<NativeResult> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    NativeStatus status =
        std::move(prepared[i].status).value_or(NativeError::failed("the native writer skipped this file"));
    std::optional<WriteOutcome> outcome;
    if (status.ok()) {
      outcome = WriteOutcome{requests[i].file_path, true, std::nullopt};
    } else if (!refused(status)) {
      outcome = WriteOutcome{requests[i].file_path, false, status.error().text};
    }
    if (!refused(status)) file_changes::post(requests[i].file_path);
    results.push_back({std::move(status), std::move(outcome)});
  }
  return results;
}

std::vector<std::optional<WriteOutcome>> write_batch_native(const std::vector<PerFileApply>& requests) {
  if (requests.empty()) return {};
  // Requests that touch one file run in request order: round r holds the r-th
  // request of every group, so no file is written twice within a round.
  const auto groups = group_by_file(requests);
  std::vector<NativeStatus> statuses(requests.size(), NativeError::failed("the native writer skipped this file"));
  std::vector<std::optional<WriteOutcome>> outcomes(requests.size());
  for (std::size_t round = 0;; ++round) {
    std::vector<std::size_t> indexes;
    for (const auto& g : groups)
      if (round < g.size()) indexes.push_back(g[round]);
    if (indexes.empty()) break;
    std::vector<PerFileApply> batch;
    std::vector<std::string> keys;
    for (std::size_t i : indexes) {
      batch.push_back(requests[i]);
      for (auto& k : write::file_lock_keys(requests[i].file_path)) keys.push_back(std::move(k));
    }
    write::FileWriteLock lock(keys);
    auto results = write_round(batch);
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      statuses[indexes[k]] = std::move(results[k].status);
      outcomes[indexes[k]] = std::move(results[k].outcome);
    }
  }
  logging::info(kTarget, "{}", summary_line(statuses));
  return outcomes;
}

}  // namespace tvl::exif::native_write
