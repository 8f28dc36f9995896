/*
 * Copies and hashes whole files in 1 MiB chunks, and makes a run's copies durable in one step at
 * its end. Copying and digesting share stream(), which hashes what it reads and hands each chunk
 * to a sink: the copy's sink writes to a temporary file, the digest's does nothing. A finished
 * copy is renamed into place without a flush of its own, so the caller must register its files and
 * folders with FolderSyncs and see sync_all succeed before it calls the run complete. The stamp
 * functions give size and time in the same units as a digest, so the two can be compared without
 * reading contents.
 */
#include "features/backup/backup_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/os_error.h"
#include "base/runtime.h"
#include "features/backup/backup_files.h"
#include "features/delivery/send_paths.h"
#include "platform/atomic_file.h"
#include "platform/open_file.h"
#include "platform/unique_fd.h"

namespace tvl::features::backup {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
// Up to this many files a run syncs each; above, it flushes the drive.
constexpr std::size_t kFewFiles = 64;
// Syncs waiting at once, each on a thread of the blocking pool.
constexpr std::size_t kSideBySideSyncs = 16;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Streaming SHA-256 over the chunks a copy or a read passes through.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // A failed initialisation drops the context too, so ok() covers both ways to fail. The other
    // methods use the context unchecked and need ok() to be true first.
    if (ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
  }
  bool ok() const { return ctx_ != nullptr; }
  void update(const unsigned char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  // Finalises the context, so it is called once, after the last update().
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      // The high half of the byte comes first: 0xAF becomes "af".
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

// Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. An interrupted call is repeated, and a used-up quota is reported like a full drive.
Status write_all(int fd, const unsigned char* data, std::size_t n, const fs::path& folder) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return Error(drive_full_text(folder));
      return Error(os_error_text(errno));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Reads `in` to its end, hashing, and hands each chunk to `sink`.
template <typename Sink>
Result<FileDigest> stream(int in, const struct stat& st, Sink&& sink) {
  Sha256 sha;
  if (!sha.ok()) return Error("sha256 unavailable");
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    if (n == 0) break;
    sha.update(buffer.get(), static_cast<std::size_t>(n));
    // A sink that fails ends the read at once with its own error.
    TRY(sink(buffer.get(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  // A file that changed size while it was read is not the file that was
  // measured.
  if (total != static_cast<std::uint64_t>(st.st_size)) return Error("the file changed while it was read");
  // The time is the one in `st`, from when the file was opened. An empty file passes as well: the
  // first read returns 0, the total matches, and the digest is that of no bytes.
  return FileDigest{total, mtime_ns(st), sha.hex()};
}

}  // namespace

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

void walk(platform::UniqueFd dir_fd, const std::string& prefix, std::vector<std::pair<std::string, FileStamp>>& out) {
  // The stream owns the descriptor from here on.
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dir_fd.get()));
  // On failure `dir_fd` still owns the descriptor and closes it. It is released only after
  // fdopendir has succeeded, or it would be closed twice.
  if (!dir) return;
  (void)dir_fd.release();
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Links, sockets and the like are dropped without a stat. Some file systems report DT_UNKNOWN,
    // so those entries go on to fstatat, which settles their type.
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_REG && e->d_type != DT_DIR) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Opened by name relative to the parent's descriptor and with O_NOFOLLOW, so a folder
      // swapped for a link since the stat isn't entered. One descriptor stays open for each level
      // of depth.
      platform::UniqueFd sub(::openat(::dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) walk(std::move(sub), prefix + std::string(name) + "/", out);
      continue;
    }
    if (!S_ISREG(st.st_mode) || platform::temp_sibling_writer(name)) continue;
    out.emplace_back(prefix + std::string(name), FileStamp{static_cast<std::uint64_t>(st.st_size), mtime_ns(st)});
  }
}

}  // namespace

std::vector<std::pair<std::string, FileStamp>> list_stamps(const fs::path& folder) {
  std::vector<std::pair<std::string, FileStamp>> out;
  auto fd = platform::UniqueFd::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd) walk(std::move(fd).value(), "", out);
  return out;
}

std::optional<FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size), mtime_ns(st)};
}

std::string drive_full_text(const fs::path& folder) {
  // The folder may not have been created yet, so the nearest one that exists is measured. An
  // unknown amount is shown as "0 bytes free".
  const auto free = delivery::free_bytes_at(delivery::nearest_existing_dir(folder));
  return fmt::format("the drive holding {} is full — {} free", path_text(folder), human_size(free.value_or(0)));
}

Result<FileDigest> copy_whole(const fs::path& from, const fs::path& to) {
  const std::string what = "copying " + path_text(from);
  struct stat st {};
  // The source is opened before any folder is created, so a missing source leaves nothing behind
  // at the target.
  auto in = platform::open_regular_file(from, &st);
  if (!in) return Error(in.error().message()).context(what);
  const fs::path folder = to.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    if (ec == std::errc::no_space_on_device) return Error(drive_full_text(folder)).context(what);
    return fs_error(ec).context("creating " + path_text(folder));
  }
  // Batched: the run's flush (FolderSyncs) makes the copies durable together.
  auto temp = platform::AtomicFile::create(to, 0600, platform::Durability::Batched);
  if (!temp) {
    // errno must be read here, before another call can change it.
    if (errno == ENOSPC) return Error(drive_full_text(folder)).context(what);
    return std::move(temp).error().context(what);
  }
  const int out = temp->fd();
  auto digest =
      stream(in->get(), st, [&](const unsigned char* data, std::size_t n) { return write_all(out, data, n, folder); });
  if (!digest) return std::move(digest).error().context(what);
  // The mirror's up-to-date test reads the time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Set after the last write, which would move the time again, and before the rename, so the final
  // name never shows up with the wrong time.
  if (::futimens(out, times) != 0) return Error(os_error_text(errno)).context(what);
  // The backup's own copy of the file replaces the one it made earlier.
  if (const int err = temp->commit_as(to, platform::Replace::Yes); err != 0) {
    if (err == ENOSPC || err == EDQUOT) return Error(drive_full_text(folder)).context(what);
    return Error(os_error_text(err)).context(what);
  }
  return digest;
}

Result<FileDigest> digest_file(const fs::path& file) {
  struct stat st {};
  auto in = platform::open_regular_file(file, &st);
  if (!in) return Error(in.error().message()).context("reading " + path_text(file));
  // The empty sink leaves just the hashing and the check that the size stayed the same.
  auto d = stream(in->get(), st, [](const unsigned char*, std::size_t) -> Status { return {}; });
  if (!d) return std::move(d).error().context("reading " + path_text(file));
  return d;
}

Status FolderSyncs::sync_all(const fs::path& root) {
  const auto failed = [&](const fs::path& what, int err) {
    if (err == ENOSPC || err == EDQUOT) return Error(drive_full_text(root));
    return Error(os_error_text(err == 0 ? EIO : err)).context("flushing " + path_text(what));
  };
  std::vector<fs::path> files;
  // With 64 files `files` takes the whole list and each is synced below; with 65 the file system
  // is flushed here instead, `files` stays empty and only folders remain to be synced.
  if (files_.size() <= kFewFiles) {
    files = std::move(files_);
  } else if (!platform::sync_file_system(root)) {
    return failed(root, errno);
  }
  // A vector that was moved from has no guaranteed contents; clearing it lets the object collect
  // another run.
  files_.clear();
  std::set<fs::path> all = folders_;
  for (const auto& f : folders_) {
    // A new folder is an entry in its parent, so the parent needs a sync as well: for /b/run/ab,
    // /b/run is added. The set removes duplicates.
    if (f.has_parent_path()) all.insert(f.parent_path());
  }
  folders_.clear();
  // The files and folders are flushed side by side: a journalling file
  // system takes syncs that wait together into one commit and one flush of
  // the drive, where one after another each waits for its own.
  const std::vector<fs::path> folders(all.rbegin(), all.rend());
  const std::size_t n = files.size() + folders.size();
  // Each task writes only its own slot, so no lock is needed.
  std::vector<int> errors(files.size(), 0);
  TRY(parallel_for(
      Runtime::global(), n, {},
      [&](std::size_t i) {
        // One index runs over both lists: with 3 files and 2 folders, 0 to 2 are files and 3 and 4
        // are folders[0] and folders[1].
        if (i >= files.size()) {
          platform::sync_folder(folders[i - files.size()]);
          return;
        }
        auto fd = platform::UniqueFd::open(files[i], O_RDONLY | O_NOFOLLOW);
        if (!fd) {
          errors[i] = errno == 0 ? EIO : errno;
        } else if (::fsync(fd->get()) != 0) {
          errors[i] = errno;
        }
      },
      std::min<std::size_t>(n, kSideBySideSyncs)));
  // Read after all tasks are done; when several files failed, the one registered first is
  // reported.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (errors[i] != 0) return failed(files[i], errors[i]);
  }
  return {};
}

}  // namespace tvl::features::backup
