// Writing index rows from ExifTool reads: index_paths for a list of paths
// (reads on up to four workers, rows written afterwards, one statement per
// file), reindex_file for one file, and the chunked writer that folder
// indexing and the launch sweep share (one transaction per 200-file chunk).
// All block the calling thread; call them from the blocking pool. They may
// run side by side: they meet only on the pool's write lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/pool.h"
#include "exif/read_tags.h"
#include "features/search/index_rules.h"

namespace tvl::features::search {

// Reads the six index tags of a list of files: one FileTags per path, in
// order, or the error of the read.
using TagReader = std::function<Result<std::vector<exif::write::FileTags>>(const std::vector<std::string>& paths)>;
// The real read through ExifTool: ", " between list items, RAW files read
// through their sidecar, no fast mode.
TagReader exiftool_reader(std::string exiftool_path);

// The worker count for `chunks` chunks on a machine of `processors`
// processors (0: unknown).
std::size_t index_workers(std::size_t chunks, unsigned processors);

// Writes one row per path that could be read and stat'ed; answers how many
// were written. Never fails as a whole: failed chunks and files are logged.
std::uint64_t index_paths(db::DbPool& pool, const TagReader& read, const std::vector<std::string>& paths);
std::uint64_t index_paths(db::DbPool& pool, const std::string& exiftool_path, const std::vector<std::string>& paths);

// Re-reads one file and answers the record it wrote.
Result<IndexedPhoto> reindex_file(db::DbPool& pool, const TagReader& read, const std::string& path);

// A file as a folder walk listed it.
struct ListedFile {
  std::string path;
  std::int64_t mtime = 0;  // 0 when unknown
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  ChangeStamp change;  // taken before the file is read
};

// The file's change stamp (all 0 when it cannot be stat'ed).
ChangeStamp change_stamp(const std::string& path);

struct ChunkTotals {
  std::uint64_t indexed = 0;
  std::uint64_t failed = 0;
};
// Reads and writes `files` in chunks of 200, each chunk in one transaction;
// a chunk whose read or write fails counts as failed and leaves no row.
// `log_prefix` starts the log lines ("indexer: ", "sweep_one_root: ").
// `after_chunk` (may be empty) hears the totals after each chunk.
ChunkTotals write_in_chunks(db::DbPool& pool, const TagReader& read, const std::vector<ListedFile>& files,
                            std::string_view log_prefix,
                            const std::function<void(const ChunkTotals&)>& after_chunk = {});

// The listed files whose stored row is not current (no row, a stored mtime
// of 0 or an unknown change stamp, another mtime, size, or change stamp), in
// order; `skipped` counts the others.
Result<std::vector<ListedFile>> stale_files(db::DbPool& pool, const std::vector<ListedFile>& files,
                                            std::uint64_t& skipped);

}  // namespace tvl::features::search
