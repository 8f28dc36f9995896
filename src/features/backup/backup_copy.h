// Whole-file copies for backups and restores, and the digests a manifest
// keeps. A source is opened as a regular file without following a link or
// waiting on a FIFO; a target is a new temporary sibling (mode 0600) that is
// given the source's modification time and renamed into place, so a kill
// leaves either the old file or the new one under the final name, and an
// existing file is never written in place. The copies of one run are made
// durable together (FolderSyncs) before anything declares them complete.
// Blocking; thread-safe per call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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

// The regular files under `folder` with their stamps, by path relative to it
// ("ab/name"), in no particular order: one stat per file, folders opened
// relative to their parent without following a link, writers' temporary
// siblings left out. Empty when the folder cannot be opened.
std::vector<std::pair<std::string, FileStamp>> list_stamps(const std::filesystem::path& folder);

// Copies `from` over `to` as described above. A full target drive fails
// with "the drive holding {folder} is full"; other failures carry the
// system's text with the context "copying {from}".
Result<FileDigest> copy_whole(const std::filesystem::path& from, const std::filesystem::path& to);

// The digest of `file`, read as a regular file (same opening rules).
Result<FileDigest> digest_file(const std::filesystem::path& file);

// "the drive holding {folder} is full — {free} free"
std::string drive_full_text(const std::filesystem::path& folder);

// The files and folders a run wrote, made durable together at the end.
class FolderSyncs {
 public:
  void add(const std::filesystem::path& folder) { folders_.insert(folder); }
  void add_file(const std::filesystem::path& file) { files_.push_back(file); }
  // A few files are synced one by one; many by one flush of the file system
  // holding `root` (a sync per file costs a journal commit each, and a
  // flush of a busy drive costs more than a few). Then each folder and its
  // parent is synced, which makes the renames and new folders durable.
  // Fails "flushing {file or root}: …" when the drive reports an error:
  // nothing may then be declared complete.
  Status sync_all(const std::filesystem::path& root);

 private:
  std::set<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace tvl::features::backup
