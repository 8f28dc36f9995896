// Replacing a file whole: write a hidden sibling with a unique name, fsync
// it, rename it over the target and fsync the folder, so a reader or a crash
// sees the old file or the new one, never a part of either. The one way the
// program replaces a file. Thread-safe; two writers on one target are not
// ordered (the last rename wins).
//
// A writer killed half-way leaves its sibling behind. Before the first write
// of this process into a folder, and when asked at start-up, the siblings
// of writers that are gone (their pid is not alive, or is another program)
// and that belong to this user are removed; so are the siblings that carry
// this process's pid but are older than it and held by no one (left by an
// earlier process that had the same pid). A leftover never blocks a write:
// names are random and taken exclusively, a taken one is passed over.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tvl::platform {

// Synced: the new bytes and the rename reach the disk before the call
// returns. Unsynced: still all-or-nothing for readers, but left to the
// kernel's write-back; for files that can be made again (caches), where
// two flushes per file would cost more than the file. Batched: unsynced,
// but the bytes' write-back starts at once, for files a later
// `sync_file_system` makes durable together: that sync then finds little
// left to write instead of waiting for all of it.
enum class Durability { Synced, Unsynced, Batched };

struct AtomicWriteOptions {
  // Mode of a new file (the umask applies).
  mode_t create_mode = 0600;
  // When the target exists, the new file takes its permission bits
  // instead; the bytes stay private (0600) until then.
  bool keep_existing_mode = false;
  Durability durability = Durability::Synced;
};

// Fails with the system's text of the step that failed ("No such file or
// directory (os error 2)"); no temporary file is left behind.
Status write_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                         const AtomicWriteOptions& options = {});
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// The sibling used for write number `counter` of process `pid`:
// ".<name>.<pid>.<counter>.tvl-tmp" (a name that is empty, "." or not UTF-8
// becomes "file"), the name cut at a character so that the whole stays
// within 255 bytes.
std::filesystem::path temp_sibling(const std::filesystem::path& target, pid_t pid, std::uint64_t counter);

// A temporary sibling of `target` made by create_temp_sibling() (the raw
// parts of an AtomicFile; every writer of the program takes the AtomicFile
// itself, which removes what it does not commit): open for
// reading and writing, and locked (flock) for as long as `fd` stays open, so
// that a sweep passes it over even when its times are set back.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates a new temporary sibling of `target` under a random counter,
// exclusively and without following a link (O_EXCL | O_NOFOLLOW), with
// `mode` (the umask applies); a name already taken is passed over for the
// next. Fails with the system's text of the open.
Result<TempFile> create_temp_sibling(const std::filesystem::path& target, mode_t mode);

// Whether putting a file in place may replace what has the name already.
enum class Replace { No, Yes };

// Renames `from` to `to` and answers 0 or the errno of the failure (EEXIST
// when Replace::No finds the name taken). Replace::No never replaces: a
// no-replace rename, or on a file system without one (EINVAL, ENOSYS) a hard
// link that claims the name exclusively; only where links are refused too
// (EPERM, ENOTSUP: some FUSE and network file systems) is the name checked
// just before a plain rename.
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to, Replace replace);
// The same, failing with the system's text.
Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to, Replace replace);

// Whether commit() syncs the folder itself, or leaves it to a caller that
// commits many files into one folder and syncs it once.
enum class FolderSync { Now, ByCaller };

// The one temporary file: a hidden sibling of its target with a random
// name, made with O_CREAT | O_EXCL | O_NOFOLLOW, private (0600) unless told,
// and locked while open. commit() syncs it (as its durability says), closes
// it and renames it to the target, never replacing unless asked, and syncs
// the folder. One that is not committed is removed when it goes away. Not
// thread-safe; one owner at a time.
class AtomicFile {
 public:
  // Sweeps the folder's stale siblings once per process first.
  static Result<AtomicFile> create(const std::filesystem::path& target, mode_t mode = 0600,
                                   Durability durability = Durability::Synced);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_.get(); }
  // The temporary's own path (empty once committed or discarded).
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }

  Status write(std::span<const std::byte> bytes);
  Status write(std::string_view bytes);
  // Makes the bytes durable now (fsync), once; commit() then skips it.
  // Lets a caller sync many files at a time before committing them in order.
  Status sync();
  // The same, answering 0 or the errno.
  int try_sync();

  // Puts the file at its target; fails with the system's text. On a failure
  // the temporary stays (and goes with this object), so a caller may try
  // commit_as() with another name.
  Status commit(Replace replace = Replace::No, FolderSync folder = FolderSync::Now);
  // The same to another name in the target's folder; answers 0 or the errno
  // (EEXIST: the name is taken). KeepOpen leaves the descriptor (and its
  // lock) open for release_fd().
  enum class Close { AtCommit, KeepOpen };
  int commit_as(const std::filesystem::path& name, Replace replace, Close close = Close::AtCommit,
                FolderSync folder = FolderSync::Now);
  // The descriptor of a file committed with KeepOpen.
  UniqueFd release_fd() { return std::move(fd_); }
  // Removes the temporary now.
  void discard();

 private:
  AtomicFile(std::filesystem::path target, TempFile temp, Durability durability);

  std::filesystem::path target_;
  std::filesystem::path path_;
  UniqueFd fd_;
  Durability durability_;
  bool synced_ = false;
};

// The writer's pid when `name` is a temporary sibling's name (the counter
// may carry a letter before its digits); nothing otherwise.
std::optional<pid_t> temp_sibling_writer(std::string_view name);

// fsync of a folder (the empty path is the current folder), which makes a
// rename or an unlink in it durable. A folder that cannot be synced is not
// an error of the write it follows: the data itself is already on disk.
void sync_folder(const std::filesystem::path& folder);

// syncfs of the file system holding `folder`: every write made to it so far
// (unsynced atomic replaces included, renames and all) is durable after one
// flush, where a sync per file costs a journal commit each. False when the
// folder cannot be opened or the flush reports an error.
bool sync_file_system(const std::filesystem::path& folder);

// Removes the stale siblings in `folder` (see above); answers how many.
// Errors are ignored: a file that cannot be removed stays.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);
// The same, once per folder for the life of this process (what every write
// does before its first file in a folder).
void sweep_stale_temp_files_once(const std::filesystem::path& folder);

// Folders of the user's that temporaries are written into (exports): a
// writer killed there leaves its sibling in a folder no later write of the
// program may visit. Such a folder is remembered in a list file (set once at
// start-up; without one nothing is remembered), so that the next start
// sweeps it, and it is swept when this process first exports there.
void set_temp_folder_list(const std::filesystem::path& list_file);
// Remembers `folder` (the last 32 are kept) and, once per process, removes
// its stale siblings; before a writer makes its own temporary there.
void prepare_user_temp_folder(const std::filesystem::path& folder);
// Sweeps every remembered folder that still exists; answers how many files
// were removed.
std::size_t sweep_remembered_temp_folders();

}  // namespace tvl::platform
