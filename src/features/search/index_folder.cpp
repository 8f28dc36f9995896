/*
 * Indexes one folder from the walk to the stored root record. The walk's files become ListedFile
 * records, stale_files drops those whose row is current, and write_in_chunks reads and stores the
 * rest. The root's row comes last, so that its photo count includes the rows just written.
 */
#include "features/search/index_folder.h"

#include <dirent.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/logging.h"
#include "features/search/index_store.h"

namespace tvl::features::search {

std::vector<ListedFile> listed_files(const std::vector<processing::scan::ScannedFile>& scanned) {
  std::vector<ListedFile> out;
  out.reserve(scanned.size());
  // The change stamp is taken here, before any tags are read, so an edit during the read leaves an
  // older stamp and the next run reads the file again. An unknown time becomes 0, which is never
  // current.
  for (const auto& f : scanned)
    out.push_back(ListedFile{f.file_path, mtime_seconds(f.modified_at.value_or(0)),
                             static_cast<std::int64_t>(f.file_size), f.capture_at, change_stamp(f.file_path)});
  return out;
}

Status check_listable(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Error(fmt::format("can't list {}: {}", folder, std::strerror(errno)));
  ::closedir(dir);
  return {};
}

Result<IndexFolderSummary> index_folder(db::DbPool& pool, const TagReader& read, const std::string& root,
                                        processing::scan::Recursive recursive, const std::optional<std::string>& home,
                                        const IndexProgress& progress) {
  if (!is_indexable_root(root, home)) return Error(std::string(kTooBroadText));
  TRY(check_listable(root));
  const std::vector<ListedFile> files = listed_files(processing::scan::scan_folder(root, recursive));
  IndexFolderSummary summary;
  summary.root = root;
  summary.scanned = files.size();
  const std::vector<ListedFile> work = TRY(stale_files(pool, files, summary.skipped_unchanged));
  // Skipped files count as done from the start: with 1000 scanned and 600 skipped, the reports say
  // 600, 800 and 1000. This needs skipped_unchanged to be final, hence the first report after
  // stale_files.
  const auto report = [&](std::uint64_t settled) {
    if (progress)
      progress(
          IndexFolderProgress{.root = root, .done = summary.skipped_unchanged + settled, .total = summary.scanned});
  };
  report(0);
  const ChunkTotals totals =
      write_in_chunks(pool, read, work, "indexer: ", [&](const ChunkTotals& t) { report(t.indexed + t.failed); });
  summary.indexed = totals.indexed;
  summary.failed = totals.failed;
  pool.write([&](db::Connection& conn) {
    // A failing count records 0; the root row is best effort, as the answer
    // already says what was indexed.
    const std::int64_t count = count_under(conn, root).value_or(0);
    if (auto st = record_indexed_root(conn, root, count); !st) {
      logging::warn(kTarget, "index_folder: the count of {} was not stored: {}", root, st.error().full());
    }
  });
  return summary;
}

}  // namespace tvl::features::search
