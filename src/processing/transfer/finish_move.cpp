/*
 * Compares a moved file with its copy, and unlinks it and syncs its folder only when the bytes
 * match.
 */
#include "processing/transfer/finish_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "processing/transfer/place_file.h"

namespace tvl::processing::transfer {

SourceRemoval remove_moved_source(const std::filesystem::path& source, const std::filesystem::path& copy) {
  struct stat st {};
  // Checked before the comparison, so that a source already gone isn't reported as differing from
  // its copy.
  if (::lstat(source.c_str(), &st) != 0) return errno == ENOENT ? SourceRemoval::AlreadyGone : SourceRemoval::Failed;
  if (!same_content(source, copy)) return SourceRemoval::Differs;
  if (injected_fault("remove", source) != 0) return SourceRemoval::Failed;
  // The source may also vanish between the comparison and this call.
  if (::unlink(source.c_str()) != 0) return errno == ENOENT ? SourceRemoval::AlreadyGone : SourceRemoval::Failed;
  platform::sync_folder(source.parent_path());
  return SourceRemoval::Removed;
}

}  // namespace tvl::processing::transfer
