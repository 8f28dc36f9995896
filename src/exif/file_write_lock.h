// One writer per file across the whole process: every metadata writer holds
// the keys of the files it will touch (the photo and, for a RAW file, both
// names its XMP sidecar may have) while it writes them. A holder takes all
// its keys at once or waits, and never asks for more while holding some, so
// two holders can never wait on each other. Taking the keys clears what
// a killed ExifTool write left beside them ("<key>_exiftool_tmp" older than
// every write in flight), which would refuse every later write. Thread-safe.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::exif::write {

// The keys of one photo: its normalised path, plus "<stem>.xmp" and
// "<name>.xmp" beside it for a RAW file.
std::vector<std::string> file_lock_keys(std::string_view path);

class FileWriteLock {
 public:
  // Blocks until no other holder has any of `keys`, then holds them all
  // and removes ExifTool's leftovers beside them.
  explicit FileWriteLock(const std::vector<std::string>& keys);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;

 private:
  std::set<std::string> keys_;
  std::chrono::system_clock::time_point start_;
};

// The keys held right now, for tests and diagnostics.
std::size_t held_file_lock_count();

}  // namespace tvl::exif::write
