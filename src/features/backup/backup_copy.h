// Whole-file copies for backups and restores, and the digests a manifest
// keeps. A source is opened as a regular file without following a link or
// waiting on a FIFO; a target is a new temporary sibling (mode 0600) that is
// given the source's modification time and renamed into place, so a kill
// leaves either the old file or the new one under the final name, and an
// existing file is never written in place. The copies of one run are made
// durable together (FolderSyncs: one flush of the drive, which covers the
// files and their renames) before anything declares them complete.
// Blocking; thread-safe per call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"

namespace tvl::features::backup {

// What a manifest says of one file, and what a copy or a read found.
struct FileDigest {
  std::uint64_t bytes = 0;
  std::int64_t mtime_ns = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// Size and modification time (nanoseconds) of a regular file, links not
// followed; nothing for anything else.
struct FileStamp {
  std::uint64_t bytes = 0;
  std::int64_t mtime_ns = 0;
};
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

// Copies `from` over `to` as described above. A full target drive fails
// with "the drive holding {folder} is full"; other failures carry the
// system's text with the context "copying {from}".
Result<FileDigest> copy_whole(const std::filesystem::path& from, const std::filesystem::path& to);

// The digest of `file`, read as a regular file (same opening rules).
Result<FileDigest> digest_file(const std::filesystem::path& file);

// "the drive holding {folder} is full — {free} free"
std::string drive_full_text(const std::filesystem::path& folder);

// The folders a run wrote into, made durable together at the end.
class FolderSyncs {
 public:
  void add(const std::filesystem::path& folder) { folders_.insert(folder); }
  // One flush of the file system holding `root` (every copy, rename and new
  // folder of the run); then each folder is synced too, for file systems
  // whose flush says nothing of folders. Fails "flushing {root}: …" when
  // the drive reports an error: nothing may then be declared complete.
  Status sync_all(const std::filesystem::path& root);

 private:
  std::set<std::filesystem::path> folders_;
};

}  // namespace tvl::features::backup
