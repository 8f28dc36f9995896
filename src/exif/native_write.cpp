#include "exif/native_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file_changes.h"
#include "base/logging.h"
#include "exif/file_write_lock.h"
#include "imaging/file_kind.h"
#include "platform/os_error.h"
#include "imaging/xmp_sidecar.h"
#include "tvl_core/merge.h"

namespace tvl::exif::native_write {
namespace wl = processing::write_lock;
namespace {

constexpr mode_t kModeBits = 07777;

std::atomic<std::uint64_t> g_patch_counter{0};
std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&)> g_before_commit;  // guarded by g_hook_mutex

std::string os_text(int err) { return platform::os_error_text(err); }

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
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_commit;
  }
  if (hook) hook(path);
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

Status write_full(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_text(errno));
    }
    data += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies `size` bytes of `from` into `to`, in the kernel where it can.
Status copy_contents(int from, int to, off_t size) {
  off_t in = 0, out = 0;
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
    std::vector<std::uint8_t> buf(std::min<off_t>(size - in, 1 << 20));
    auto got = TRY(read_full(from, buf.data(), buf.size(), in));
    if (got == 0) return Error("the file ended early");
    TRY(write_full(to, buf.data(), got, out));
    in += static_cast<off_t>(got);
    out += static_cast<off_t>(got);
  }
  return {};
}

void sync_folder(const std::filesystem::path& file) {
  auto parent = file.parent_path();
  if (parent.empty()) parent = ".";
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

// Applies the patches to a copy of the open file beside it and renames the
// copy over the file once it is complete and synced, provided the file is
// still the one that was read.
Status patch_atomic(const std::filesystem::path& path, int fd, const Identity& seen,
                    const std::vector<tvl_core::merge::Patch>& patches) {
  for (const auto& p : patches) {
    if (p.offset > static_cast<std::uint64_t>(seen.size) ||
        p.bytes.size() > static_cast<std::uint64_t>(seen.size) - p.offset)
      return Error("a patch reaches beyond the end of the file");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error(os_text(errno));
  const std::filesystem::path tmp =
      path.parent_path() /
      fmt::format(".{}.{}.n{}.tvl-tmp", path.filename().string(), ::getpid(), g_patch_counter.fetch_add(1));
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Error(os_text(errno));
  auto discard = [&](Error e) -> Status {
    if (out >= 0) ::close(out);
    ::unlink(tmp.c_str());
    return e;
  };
  if (::fchmod(out, st.st_mode & kModeBits) != 0) return discard(Error(os_text(errno)));
  if (auto s = copy_contents(fd, out, seen.size); !s) return discard(std::move(s).error());
  for (const auto& p : patches) {
    if (auto s = write_full(out, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.offset)); !s)
      return discard(std::move(s).error());
  }
  if (::fsync(out) != 0) return discard(Error(os_text(errno)));
  const int closed = ::close(out);
  out = -1;
  if (closed != 0) return discard(Error(os_text(errno)));
  run_before_commit(path);
  if (auto why = changed_since(path, seen)) return discard(Error(*why));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return discard(Error(os_text(errno)));
  sync_folder(path);
  return {};
}

NativeStatus jpeg_status(const std::filesystem::path& path, tvl_core::Fields fields) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NativeStatus::failed("read: " + os_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return NativeStatus::failed("read: " + os_text(errno));
  const Identity seen = identity_of(st);

  tvl_core::Bytes head(kHeadBytes, 0);
  auto got = read_full(fd, head.data(), head.size(), 0);
  if (!got) return NativeStatus::failed("read: " + got.error().full());
  head.resize(*got);

  auto merged = tvl_core::merge::merge(head, fields);
  if (*got == kHeadBytes) {
    const bool again =
        (!merged.ok() && merged.refusal() == tvl_core::RefusalCode::WalkError) ||
        (merged.ok() && std::holds_alternative<tvl_core::merge::MergeOutcome::Rewrite>(merged->value));
    if (again) {
      tvl_core::Bytes whole(static_cast<std::size_t>(std::max<off_t>(seen.size, 0)), 0);
      auto all = read_full(fd, whole.data(), whole.size(), 0);
      if (!all) return NativeStatus::failed("read: " + all.error().full());
      whole.resize(*all);
      merged = tvl_core::merge::merge(whole, fields);
    }
  }
  if (!merged.ok()) return NativeStatus::refused(std::string(tvl_core::code_text(merged.refusal())));

  auto& value = merged->value;
  if (std::holds_alternative<tvl_core::merge::MergeOutcome::Unchanged>(value)) return NativeStatus::done("noop");
  if (auto* in_place = std::get_if<tvl_core::merge::MergeOutcome::InPlace>(&value)) {
    if (auto s = patch_atomic(path, fd, seen, in_place->patches); !s)
      return NativeStatus::failed("in-place write: " + s.error().full());
    return NativeStatus::done("in-place");
  }
  auto& rewrite = std::get<tvl_core::merge::MergeOutcome::Rewrite>(value);
  run_before_commit(path);
  if (auto why = changed_since(path, seen)) return NativeStatus::failed("rewrite: " + *why);
  if (auto s = wl::replace_file_atomic(path, std::as_bytes(std::span(rewrite.bytes))); !s)
    return NativeStatus::failed("rewrite: " + s.error().full());
  return NativeStatus::done("rewrite");
}

NativeStatus jpeg_write(const std::filesystem::path& path, tvl_core::Fields fields) {
  auto guard = wl::unlock_for_write(path);
  NativeStatus status = jpeg_status(path, fields);
  wl::relock(guard);
  return status;
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

NativeStatus sidecar_status(const std::filesystem::path& raw, const std::filesystem::path& sidecar,
                            tvl_core::Fields fields) {
  // A sidecar for a photo that is not there would be an orphan.
  struct stat raw_st;
  if (::stat(raw.c_str(), &raw_st) != 0) return NativeStatus::failed("read: " + os_text(errno));

  std::string text;
  std::optional<Identity> seen;
  int fd = ::open(sidecar.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return NativeStatus::failed("read sidecar: " + os_text(errno));
  } else {
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return NativeStatus::failed("read sidecar: " + os_text(errno));
    if (S_ISDIR(st.st_mode)) return NativeStatus::failed("read sidecar: " + os_text(EISDIR));
    seen = identity_of(st);
    text.resize(static_cast<std::size_t>(st.st_size));
    auto got = read_full(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
    if (!got) return NativeStatus::failed("read sidecar: " + got.error().full());
    text.resize(*got);
    if (!platform::is_valid_utf8(text)) return NativeStatus::refused("sidecar-not-utf8");
  }

  std::string out;
  if (blank(text)) {
    auto packet = tvl_core::merge::new_packet(fields);
    if (!packet.ok()) return NativeStatus::refused(std::string(tvl_core::code_text(packet.refusal())));
    if (!packet->has_value()) return NativeStatus::done("noop");
    out = std::move(**packet);
  } else if (text.find("<x:xmpmeta") != std::string::npos) {
    auto merged = tvl_core::merge::merge_into_packet(text, fields);
    if (!merged.ok()) return NativeStatus::refused(std::string(tvl_core::code_text(merged.refusal())));
    if (!merged->has_value()) return NativeStatus::done("noop");
    out = std::move(**merged);
  } else {
    return NativeStatus::refused("sidecar-not-xmp");
  }

  run_before_commit(sidecar);
  if (seen) {
    if (auto why = changed_since(sidecar, *seen)) return NativeStatus::failed("write sidecar: " + *why);
  } else if (::access(sidecar.c_str(), F_OK) == 0) {
    return NativeStatus::failed("write sidecar: the sidecar appeared on disk during the write");
  }
  if (auto s = wl::replace_file_atomic(sidecar, out); !s) return NativeStatus::failed("write sidecar: " + s.error().full());
  return NativeStatus::done("sidecar");
}

NativeStatus sidecar_write(const std::filesystem::path& raw, tvl_core::Fields fields) {
  const std::filesystem::path sidecar = sidecar_for(raw);
  auto guard = wl::unlock_for_write(sidecar);
  NativeStatus status = sidecar_status(raw, sidecar, fields);
  wl::relock(guard);
  if (status.kind != NativeStatus::Kind::Refused) file_changes::post(sidecar.string());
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

void set_before_commit_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_commit = std::move(hook);
}

std::filesystem::path sidecar_for(const std::filesystem::path& raw) {
  if (auto found = imaging::find_xmp_sidecar(raw)) return *found;
  std::filesystem::path s = raw;
  s.replace_extension(".xmp");
  return s;
}

NativeResult write_native(const PerFileApply& request) {
  const std::filesystem::path path = request.file_path;
  NativeStatus status;
  switch (imaging::file_kind(request.file_path)) {
    case imaging::FileKind::Raster:
      status = is_jpeg(request.file_path) ? jpeg_write(path, request.fields) : NativeStatus::refused("not-native");
      break;
    case imaging::FileKind::Raw:
      status = sidecar_write(path, request.fields);
      break;
    case imaging::FileKind::Other:
      status = NativeStatus::refused("not-native");
      break;
  }
  if (status.kind != NativeStatus::Kind::Refused) file_changes::post(request.file_path);
  NativeResult r{status, std::nullopt};
  if (status.kind == NativeStatus::Kind::Done) r.outcome = WriteOutcome{request.file_path, true, std::nullopt};
  if (status.kind == NativeStatus::Kind::Failed) r.outcome = WriteOutcome{request.file_path, false, status.text};
  return r;
}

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
    switch (s.kind) {
      case NativeStatus::Kind::Done:
        if (s.text == "in-place") ++in_place;
        else if (s.text == "rewrite") ++rewrite;
        else if (s.text == "sidecar") ++sidecar;
        else ++noop;
        break;
      case NativeStatus::Kind::Failed:
        ++failed;
        break;
      case NativeStatus::Kind::Refused:
        ++refusals[s.text];
        ++to_exiftool;
        break;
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
  return fmt::format("native write: {} item(s) \u2014 in-place {}, rewrite {}, sidecar {}, no-op {}, failed {}, "
                     "to ExifTool {}{}",
                     statuses.size(), in_place, rewrite, sidecar, noop, failed, to_exiftool, breakdown);
}

std::vector<std::optional<WriteOutcome>> write_batch_native(const std::vector<PerFileApply>& requests) {
  if (requests.empty()) return {};
  const auto groups = group_by_file(requests);
  unsigned procs = std::thread::hardware_concurrency();
  std::size_t threads = procs == 0 ? 2 : std::min<unsigned>(procs, 8);
  threads = std::min(threads, groups.size());

  struct Slot {
    bool visited = false;
    NativeResult result;
  };
  std::vector<Slot> slots(requests.size());
  std::mutex slots_mutex;
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          const std::size_t g = next.fetch_add(1, std::memory_order_relaxed);
          if (g >= groups.size()) return;
          std::vector<std::string> keys;
          for (std::size_t i : groups[g])
            for (auto& k : write::file_lock_keys(requests[i].file_path)) keys.push_back(std::move(k));
          write::FileWriteLock lock(keys);
          for (std::size_t i : groups[g]) {
            NativeResult r = write_native(requests[i]);
            std::lock_guard guard(slots_mutex);
            slots[i].visited = true;
            slots[i].result = std::move(r);
          }
        }
      });
    }
  }

  std::vector<std::optional<WriteOutcome>> outcomes;
  std::vector<NativeStatus> statuses;
  outcomes.reserve(slots.size());
  statuses.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto& s = slots[i];
    if (!s.visited) {
      // Cannot happen while every group is claimed; answered rather than lost.
      s.result.status = NativeStatus::failed("the native writer skipped this file");
      s.result.outcome = WriteOutcome{requests[i].file_path, false, s.result.status.text};
    }
    statuses.push_back(s.result.status);
    outcomes.push_back(std::move(s.result.outcome));
  }
  logging::info(kTarget, "{}", summary_line(statuses));
  return outcomes;
}

}  // namespace tvl::exif::native_write
