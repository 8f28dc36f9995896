#include "features/search/index_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/logging.h"
#include "base/runtime.h"
#include "features/search/index_store.h"
#include "processing/scan/scan.h"

namespace tvl::features::search {
namespace {

constexpr std::size_t kMaxIndexWorkers = 4;

struct Stats {
  std::int64_t mtime = 0;
  std::int64_t file_size = 0;
  std::optional<std::int64_t> capture_at;
  ChangeStamp change;
};

std::int64_t nanoseconds(const struct timespec& t) {
  return t.tv_sec < 0 ? 0 : static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

ChangeStamp stamp_of(const struct stat& st) { return {nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)}; }

Result<Stats> stat_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(fmt::format("stat {}: {}", path, std::strerror(errno)));
  Stats s{mtime_seconds(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_size), std::nullopt, stamp_of(st)};
  if (auto capture = processing::scan::capture_time(path)) s.capture_at = capture->seconds;
  return s;
}

Status still_there(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(fmt::format("stat {}: {}", path, std::strerror(errno)));
  return {};
}

// The whole-second time and the size alone miss an edit in the second the
// file was read that keeps its size, and one whose time a tool restored:
// the change stamp (the status-change time above all) tells both. A row
// written before the stamp was kept has none, and is read once more.
bool is_current(const StoredStamp& stored, const ListedFile& file) {
  return stored.mtime != 0 && stored.mtime == file.mtime && stored.file_size == file.file_size &&
         stored.change.ctime_ns != 0 && stored.change == file.change;
}

const std::unordered_map<std::string, std::string>& no_tags() {
  static const std::unordered_map<std::string, std::string> empty;
  return empty;
}

// A chunk's rows in one transaction; when that fails, row by row, so that
// one bad row costs only itself. Answers how many rows stand.
std::uint64_t write_rows(db::DbPool& pool, const std::vector<IndexRow>& rows) {
  if (rows.empty()) return 0;
  auto all = pool.write([&](db::Connection& conn) { return upsert_rows_atomically(conn, rows); });
  if (all) return rows.size();
  logging::warn(kTarget, "index_paths: chunk of {} rows failed ({}); writing them one by one", rows.size(),
                all.error().full());
  std::uint64_t written = 0;
  for (const auto& row : rows) {
    auto st = pool.write([&](db::Connection& conn) { return upsert_row(conn, row); });
    if (st) {
      ++written;
    } else {
      logging::warn(kTarget, "index_paths: upsert failed for {}: {}", row.file_path, st.error().full());
    }
  }
  return written;
}

}  // namespace

TagReader exiftool_reader(std::string exiftool_path) {
  return [exiftool = std::move(exiftool_path)](const std::vector<std::string>& paths) {
    return exif::write::read_tags_parallel(exiftool, paths, index_tag_list(), exif::write::ViaSidecar::Yes,
                                           exif::write::AllowFast::No);
  };
}

ChangeStamp change_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return stamp_of(st);
}

std::size_t index_workers(std::size_t chunks, unsigned processors) {
  const std::size_t p = processors == 0 ? 2 : std::min<std::size_t>(processors, kMaxIndexWorkers);
  return std::max<std::size_t>(1, std::min(p, chunks));
}

std::uint64_t index_paths(db::DbPool& pool, const TagReader& read, const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  std::vector<std::vector<std::string>> chunks;
  for (std::size_t at = 0; at < paths.size(); at += kChunkFiles)
    chunks.emplace_back(paths.begin() + static_cast<std::ptrdiff_t>(at),
                        paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), at + kChunkFiles)));
  // A window of chunks at a time, one a worker: each window's reads end
  // before its writes, and its tags are freed before the next window is
  // read, so a call over many files holds no more than a window of them.
  const std::size_t workers = index_workers(chunks.size(), std::thread::hardware_concurrency());
  std::uint64_t written = 0;
  for (std::size_t first = 0; first < chunks.size(); first += workers) {
    const std::size_t window = std::min(workers, chunks.size() - first);
    // Each worker fills only its own slot, and all have ended before the
    // slots are read: no lock is needed. A file's stats are taken before its
    // tags are read, so that an edit during the read leaves a stamp older
    // than the file and the next run reads it again.
    std::vector<std::optional<std::vector<exif::write::FileTags>>> slots(window);
    std::vector<std::unordered_map<std::string, Result<Stats>>> stats_of(window);
    const std::function<void(std::size_t)> read_chunk = [&](std::size_t i) {
      for (const auto& path : chunks[first + i]) stats_of[i].emplace(path, stat_file(path));
      auto tags = read(chunks[first + i]);
      if (!tags) {
        logging::warn(kTarget, "index_paths: batch read failed ({}); skipping chunk", tags.error().full());
        return;
      }
      slots[i] = std::move(tags).value();
    };
    auto ran = parallel_for(Runtime::global(), window, {}, read_chunk, window);
    if (!ran) logging::warn(kTarget, "index_paths: {}", ran.error().full());
    for (std::size_t i = 0; i < window; ++i) {
      if (!slots[i]) continue;
      std::vector<IndexRow> rows;
      for (const auto& file : *slots[i]) {
        const auto taken = stats_of[i].find(file.file_path);
        Result<Stats> stats = taken != stats_of[i].end() ? taken->second : stat_file(file.file_path);
        // A file gone while it was read gets no row.
        if (auto there = still_there(file.file_path); stats && !there) stats = std::move(there).error();
        if (!stats) {
          logging::warn(kTarget, "index_paths: {} skipped: {}", file.file_path, stats.error().full());
          continue;
        }
        rows.push_back(row_from_tags(file.file_path, file.tags, stats->mtime, stats->file_size, stats->capture_at));
        rows.back().change = stats->change;
      }
      written += write_rows(pool, rows);
    }
  }
  return written;
}

std::uint64_t index_paths(db::DbPool& pool, const std::string& exiftool_path, const std::vector<std::string>& paths) {
  return index_paths(pool, exiftool_reader(exiftool_path), paths);
}

Result<IndexedPhoto> reindex_file(db::DbPool& pool, const TagReader& read, const std::string& path) {
  const Stats stats = TRY(stat_file(path));
  auto tags = read({path});
  if (!tags) return Error(tags.error()).context("read tags " + path);
  const auto& values = tags->empty() ? no_tags() : tags->front().tags;
  IndexRow row = row_from_tags(path, values, stats.mtime, stats.file_size, stats.capture_at);
  row.change = stats.change;
  TRY(pool.write([&](db::Connection& conn) { return upsert_row(conn, row); }));
  return photo_of(row);
}

ChunkTotals write_in_chunks(db::DbPool& pool, const TagReader& read, const std::vector<ListedFile>& files,
                            std::string_view log_prefix, const std::function<void(const ChunkTotals&)>& after_chunk) {
  ChunkTotals totals;
  for (std::size_t at = 0; at < files.size(); at += kChunkFiles) {
    const std::size_t end = std::min(files.size(), at + kChunkFiles);
    std::vector<std::string> paths;
    for (std::size_t i = at; i < end; ++i) paths.push_back(files[i].path);
    auto tags = read(paths);
    if (!tags) {
      logging::warn(kTarget, "{}ExifTool chunk failed: {}", log_prefix, tags.error().full());
      totals.failed += paths.size();
      if (after_chunk) after_chunk(totals);
      continue;
    }
    std::unordered_map<std::string, const ListedFile*> listed;
    for (std::size_t i = at; i < end; ++i) listed[files[i].path] = &files[i];
    std::vector<IndexRow> rows;
    for (const auto& file : *tags) {
      auto it = listed.find(file.file_path);
      if (it == listed.end()) continue;
      const ListedFile& f = *it->second;
      rows.push_back(row_from_tags(f.path, file.tags, f.mtime, f.file_size, f.capture_at));
      rows.back().change = f.change;
    }
    auto st = pool.write([&](db::Connection& conn) { return upsert_rows_atomically(conn, rows); });
    if (!st) {
      logging::error(kTarget, "{}upsert chunk failed: {}", log_prefix, st.error().full());
      totals.failed += paths.size();
      if (after_chunk) after_chunk(totals);
      continue;
    }
    totals.indexed += paths.size();
    if (after_chunk) after_chunk(totals);
  }
  return totals;
}

Result<std::vector<ListedFile>> stale_files(db::DbPool& pool, const std::vector<ListedFile>& files,
                                            std::uint64_t& skipped) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.path);
  const auto stored = TRY(pool.write([&](db::Connection& conn) { return stored_stamps(conn, paths); }));
  std::vector<ListedFile> work;
  for (const auto& f : files) {
    auto it = stored.find(f.path);
    if (it != stored.end() && is_current(it->second, f)) {
      ++skipped;
      continue;
    }
    work.push_back(f);
  }
  return work;
}

}  // namespace tvl::features::search
