/*
 * Gathers photo files from a list of paths or a folder, fingerprints the supported ones and adds
 * the new ones to a job. Both scan commands fill a ScanResult through examine() and finish in
 * register_files(), so all file reading is done before the database lock is taken. A file that
 * cannot be hashed is named in the answer and gets no row. Two more commands read back the job's
 * status counts and its photos.
 */
#include "features/processing/processing_scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "contract/features/processing/processing_scan.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "features/processing/job_photo_store.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"

namespace tvl::commands::processing {
namespace {

namespace fs = std::filesystem;

// These three values shape every fingerprint: after a change to one of them, a file no longer gets
// the hash stored for it earlier.
constexpr std::size_t kHashPrefix = 64 * 1024;
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

struct PendingFile {
  std::string path;
  std::string hash;
};

// The answer's counts, and the files found that still need their row.
struct ScanResult : JobPhotoScanResult {
  std::vector<PendingFile> pending;
};

// Classifies and fingerprints one counted file; `file` is read, `text` is
// what the row stores.
void examine(ScanResult& r, const fs::path& file, std::string text) {
  // Each counted file ends in exactly one place: skipped, hash errors or pending. Of 10 files
  // seen, 2 unsupported and 1 unreadable leave 7 pending, which register_files() then splits into,
  // say, 3 already present and 4 inserted.
  ++r.total_seen;
  // The kind is settled first, so unsupported files are never opened for hashing.
  if (imaging::file_kind(text) == imaging::FileKind::Other) {
    ++r.skipped_unsupported;
    return;
  }
  auto hash = quick_hash(file);
  if (!hash) {
    r.hash_errors.push_back(std::move(text));
    return;
  }
  r.pending.push_back({std::move(text), std::move(*hash)});
}

void scan_list(ScanResult& r, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    // Following links; anything that is not a plain file is not counted.
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) continue;
    examine(r, path, path);
  }
}

// The path as text, invalid sequences replaced.
std::string path_text(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

void take_walked(ScanResult& r, const fs::path& file) {
  const fs::path name = file.filename().empty() ? file : file.filename();
  // Only the file's own name is tested: ".hidden.jpg" is passed over without being counted, but
  // "x.jpg" inside a folder named ".cache" is still taken.
  if (path_text(name).starts_with('.')) return;
  examine(r, file, path_text(file));
}

void scan_folder(ScanResult& r, const fs::path& folder, bool recursive) {
  std::error_code ec;
  const auto start = fs::status(folder, ec);
  // A folder that is missing or cannot be examined yields an answer with zero counts, not an
  // error.
  if (ec) return;
  if (fs::is_regular_file(start)) {
    take_walked(r, folder);
    return;
  }
  if (!fs::is_directory(start)) return;
  const auto visit = [&](auto it) {
    // An error while walking ends the walk quietly; the files taken up to then stay in the result.
    // A default-constructed iterator serves as the end for both iterator types.
    for (const auto end = decltype(it)(); it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code kind_ec;
      // symlink_status() does not follow links, so a link met during the walk is ignored, whereas
      // a link given as the start or in a path list is followed.
      if (fs::is_regular_file(it->symlink_status(kind_ec)) && !kind_ec) take_walked(r, it->path());
    }
  };
  const auto options = fs::directory_options::skip_permission_denied;
  if (recursive) {
    fs::recursive_directory_iterator it(folder, options, ec);
    if (!ec) visit(std::move(it));
  } else {
    fs::directory_iterator it(folder, options, ec);
    if (!ec) visit(std::move(it));
  }
}

// Looks each kept file up and inserts the new ones under one hold of the
// lock; rows already present are left as they are.
Result<JobPhotoScanResult> register_files(db::DbPool& pool, std::int64_t job_id, ScanResult r) {
  TRY(pool.write([&](db::Connection& conn) -> Status {
    for (const auto& file : r.pending) {
      // Looking up and inserting in the same loop also handles repeats within one request: a new
      // path listed twice counts once as inserted and once as already present.
      if (TRY(db::find_job_photo(conn, job_id, file.path))) {
        ++r.already_present;
        continue;
      }
      TRY(db::upsert_job_photo(conn, job_id, file.path, file.hash));
      ++r.inserted;
    }
    return {};
  }));
  // The cast copies the counts alone and leaves the pending list behind.
  return static_cast<JobPhotoScanResult>(r);
}

Result<commands::processing::JobPhotoScanResult> processing_scan_paths(
    Call& call, const contract::processing_scan::ProcessingScanPathsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // An empty entry is skipped by the scan like any other name of no file;
  // every other one goes through the path rules.
  std::vector<std::string> paths;
  // The first path that is refused fails the whole command before any file is scanned.
  for (const auto& path : args.paths) {
    paths.push_back(path.empty() ? path
                                 : TRY(platform::check_path(call, "paths", path, platform::PathUse::Read)).str());
  }
  ScanResult r;
  r.root = fmt::format("(selection of {} files)", paths.size());
  scan_list(r, paths);
  return register_files(*pool, job_id, std::move(r));
}

Result<commands::processing::JobPhotoScanResult> processing_scan_folder(
    Call& call, const contract::processing_scan::ProcessingScanFolderArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const std::string folder = args.folder;
  const auto recursive = args.recursive;
  ScanResult r;
  r.root = folder;
  scan_folder(r, folder, recursive);
  return register_files(*pool, job_id, std::move(r));
}

Result<commands::processing::JobStatusCounts> processing_status_counts(
    Call& call, const contract::processing_scan::ProcessingStatusCountsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto groups = TRY(pool->write([&](db::Connection& conn) { return db::job_status_counts(conn, job_id); }));
  JobStatusCounts counts;
  // Statuses outside the answer still count towards the total.
  constexpr std::pair<std::string_view, std::int64_t JobStatusCounts::*> kShown[] = {
      {"pending", &JobStatusCounts::pending},   {"matched", &JobStatusCounts::matched},
      {"embedded", &JobStatusCounts::embedded}, {"unmatched", &JobStatusCounts::unmatched},
      {"error", &JobStatusCounts::error},       {"skipped", &JobStatusCounts::skipped},
  };
  for (const auto& [status, count] : groups) {
    // Groups of 5 pending, 3 matched and 2 of a status not listed above give a total of 10, while
    // the named counts add up to 8.
    counts.total += count;
    for (const auto& [name, field] : kShown) {
      // Assigned rather than added, which relies on the store returning one group per status.
      if (status == name) counts.*field = count;
    }
  }
  return counts;
}

Result<std::vector<db::JobPhoto>> processing_list_photos(
    Call& call, const contract::processing_scan::ProcessingListPhotosArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto photos = TRY(pool->write([&](db::Connection& conn) { return db::list_job_photos_by_path(conn, job_id); }));
  return photos;
}

}  // namespace

Result<std::string> quick_hash(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return make_error(fmt::format("stat: {}", os_error_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto fd = UniqueFd::open(path, O_RDONLY);
  if (!fd) return make_error(fmt::format("open: {}", fd.error().message()));
  // read() may return less than asked before the end of the file (pipes,
  // network file systems, signals): keep reading up to the prefix length.
  std::vector<unsigned char> buf(kHashPrefix);
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd->get(), buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) break;
      return make_error(fmt::format("read: {}", os_error_text(errno)));
    }
    // End of file: a file shorter than the prefix is hashed over the bytes it has, and an empty
    // one over its size alone.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::uint64_t h = kFnvOffset;
  for (std::size_t i = 0; i < got; ++i) {
    h ^= buf[i];
    h *= kFnvPrime;
  }
  // The size separates files that share their first 64 KiB but differ in length. Two files of
  // equal length that differ only after the prefix still get the same fingerprint, so equal hashes
  // do not prove equal content. A file of 65536 bytes ends in "-10000".
  h ^= static_cast<std::uint64_t>(size);
  h *= kFnvPrime;
  return fmt::format("{:016x}-{:x}", h, static_cast<std::uint64_t>(size));
}

void register_processing_scan_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_SCAN); }

}  // namespace tvl::commands::processing
