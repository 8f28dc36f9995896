/*
 * Writes metadata fields into photo files, then brings the photo index and the file-change
 * listeners in line with what was written. Four apply commands share the pairing and index
 * helpers: three finish the upkeep inside their job before answering, while the resolved one works
 * in batches with progress and cancel and leaves the rest to a background tail. Written values
 * first update existing index rows, files the index lacks get provisional rows, and then the
 * changes are posted. One flag admits a single resolved run at a time, and a counter lets a caller
 * wait for the tails.
 */
#include "features/metadata/metadata_apply.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "base/file_changes.h"
#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "base/unicode.h"
#include "contract/features/metadata/metadata_apply.commands.h"
#include "contract/features/metadata/records.h"
#include "exif/exiftool.h"
#include "exif/same_field.h"
#include "exif/write.h"
#include "exif/write_runs.h"
#include "features/metadata/metadata_internal.h"
#include "features/metadata/photo_index_store.h"
#include "features/metadata/tag_names.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "processing/scan/scan.h"

namespace tvl::commands::metadata {
namespace fs = std::filesystem;
namespace {

using exif::PerFileApply;
using exif::WriteField;
using exif::WriteOutcome;
using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Held from begin_resolved_run to end_resolved_run. The tail runs outside this claim, so a new run
// may start while an earlier tail is still working.
std::atomic<bool> g_apply_running{false};
// Set by the cancel command and polled by the job between batches. metadata_apply_resolved clears
// it at the start of a run.
std::atomic<bool> g_apply_cancel{false};

// ---- Pairing -----------------------------------------------------------

std::optional<std::string> lower_stem(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  // The text up to the last dot, in lower case, is the key that joins a pair: "IMG_1.CR2" and
  // "img_1.jpg" both give "img_1", and "a.b.jpg" gives "a.b". A name whose only dot comes first is
  // kept whole, since cutting there would leave an empty stem shared by all such files. Names
  // without a dot or with invalid UTF-8 have no stem and cannot be paired.
  const std::string stem = dot == 0 ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  return unicode::to_lower(stem);
}

bool is_raw(std::string_view path) { return imaging::file_kind(path) == imaging::FileKind::Raw; }

// Makes different spellings of one path comparable: "/p/./a.jpg" becomes "/p/a.jpg". This is text
// work alone, so links are not resolved and letter case is kept.
std::string path_key(std::string_view path) { return fs::path(path).lexically_normal().string(); }

// The stem is the lowered key from lower_stem, while the path keeps the spelling found on disk.
struct ListedFile {
  std::string stem;
  std::string path;
};

// Lists the files of one folder that can belong to a pair, without descending into subfolders. A
// folder that cannot be opened gives an empty list, and an error on the way ends the listing with
// what was found so far.
std::vector<ListedFile> list_pair_members(const std::string& folder) {
  std::vector<ListedFile> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status does not follow links, so a symbolic link is skipped even when it points to a
    // photo.
    if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
    const std::string name = it->path().filename().string();
    auto stem = lower_stem(name);
    if (!stem || !imaging::is_pair_member(name)) continue;
    // The root already ends in a slash; adding another would give "//a.jpg", which would not match
    // the caller's spelling.
    out.push_back(ListedFile{*stem, (folder == "/" ? folder : folder + "/") + name});
  }
  return out;
}

// ---- Index upkeep ------------------------------------------------------

std::optional<db::IndexedWrite> indexed_write(const PerFileApply& item, bool with_capture) {
  struct stat st {};
  // The file is examined after the write, so the index records the new time and size. A file that
  // is gone by now gets no entry.
  if (::stat(item.file_path.c_str(), &st) != 0) return std::nullopt;
  db::IndexedWrite w;
  w.file_path = item.file_path;
  // Whole seconds, with times before 1970 held at 0.
  w.mtime = st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
  w.file_size = static_cast<std::int64_t>(st.st_size);
  for (const WriteField& f : item.fields) w.fields.emplace_back(f.tag, f.value);
  // Reading the capture time opens the file again, so it is done for provisional rows and not for
  // the quick update. When no time is found, capture_at is left unset.
  if (with_capture) {
    if (auto capture = ::tvl::processing::scan::capture_time(item.file_path)) w.capture_at = capture->seconds;
  }
  return w;
}

// Files that can no longer be examined are dropped, so the result may be shorter than items and
// must not be matched to it by position.
std::vector<db::IndexedWrite> indexed_writes(const std::vector<PerFileApply>& items, bool with_capture) {
  std::vector<db::IndexedWrite> out;
  for (const auto& item : items)
    if (auto w = indexed_write(item, with_capture)) out.push_back(std::move(*w));
  return out;
}

// The fast update; on failure every written file counts as missing.
std::vector<std::string> update_index(db::DbPool& pool, const std::vector<PerFileApply>& items,
                                      std::string_view failure_text) {
  // The file data is gathered before the writer lock is taken, so the lock is not held during file
  // access.
  auto writes = indexed_writes(items, false);
  auto update = pool.write([&](db::Connection& c) { return db::index_from_written_values(c, writes); });
  if (update) return std::move(update->missing);
  // The failure is logged and not passed on, because the files themselves are already written.
  logging::warn(kTarget, "{}: {}", failure_text, update.error().full());
  std::vector<std::string> all;
  for (const auto& item : items) all.push_back(item.file_path);
  return all;
}

// Selects items by exact path text and keeps their order and fields, so the paths must be spelled
// as in the items. Paths that match no item are ignored.
std::vector<PerFileApply> items_in(const std::vector<PerFileApply>& items, const std::vector<std::string>& paths) {
  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::vector<PerFileApply> out;
  for (const auto& item : items)
    if (wanted.contains(item.file_path)) out.push_back(item);
  return out;
}

// Empty until set_index_files is called; the callers test for that before using it.
Guarded<IndexFilesFn> g_index_files;

// Answers a copy, so the callback runs after the lock is released. Calling it under the lock would
// block the other users for the whole read-back.
IndexFilesFn index_files() {
  return g_index_files.with_locked([](const IndexFilesFn& fn) { return fn; });
}

// Rows for written files the index does not hold yet: read back from the
// files where the photo index can, else from the written values.
void add_provisional_rows(db::DbPool& pool, const std::vector<PerFileApply>& items, std::string_view failure_text,
                          bool read_back_files) {
  if (items.empty()) return;
  const IndexFilesFn read_back = read_back_files ? index_files() : IndexFilesFn{};
  if (read_back) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.file_path);
    // Only a true answer ends the work here. If the callback reports failure, the rows are made
    // from the written values below.
    if (read_back(pool, paths)) return;
  }
  auto writes = indexed_writes(items, true);
  auto done = pool.write([&](db::Connection& c) { return db::provisional_index(c, writes); });
  if (!done) logging::warn(kTarget, "{}: {}", failure_text, done.error().full());
}

// The catalog and the browse caches listen to the notifier.
void post_changed(const std::vector<std::string>& paths) {
  for (const auto& p : paths) file_changes::post(p);
}

// ---- The apply tail ----------------------------------------------------

// Guards no data: tails run one after another, in the order they were queued.
std::mutex g_tail_order;
Guarded<std::size_t> g_tails_live;  // apply tails not yet finished
// Goes with the counter above: it is notified after each decrement, and wait_for_apply_tails tests
// the count again on every wake-up.
std::condition_variable g_tails_done;

void emit_background(AppHandle& app, std::string_view phase, std::size_t total) {
  app.emit(contract::events::kMetadataApplyBackground,
           to_json(MetadataApplyBackground{.phase = std::string(phase), .total = static_cast<std::int64_t>(total)}));
}

// What a tail needs after its command has answered. app and pool are borrowed and must outlive the
// tail, not merely the job that queued it. written names all files to announce, pair members
// included, while to_index holds just the items the quick update reported as missing.
struct ApplyTail {
  AppHandle* app = nullptr;
  db::DbPool* pool = nullptr;
  std::vector<std::string> written;
  std::vector<PerFileApply> to_index;
};

void run_apply_tail(const ApplyTail& tail) {
  // Held for the whole tail, so the "catalog" and "done" events of two tails do not interleave.
  std::lock_guard lock(g_tail_order);
  emit_background(*tail.app, "catalog", tail.written.size());
  const auto start = Clock::now();
  // The rows are added before the change is posted, so a listener that queries the index on the
  // notice can already find them.
  add_provisional_rows(*tail.pool, tail.to_index, "apply tail: provisional index failed", true);
  const auto index_ms = ms_since(start);
  const auto refresh_start = Clock::now();
  post_changed(tail.written);
  const auto refresh_ms = ms_since(refresh_start);
  logging::info(kTarget, "apply tail: {} file(s) — TOTAL {}ms [index-missing {} in {}ms | refresh {}ms | rekey 0ms]",
                tail.written.size(), ms_since(start), tail.to_index.size(), index_ms, refresh_ms);
  emit_background(*tail.app, "done", tail.written.size());
}

void start_apply_tail(ApplyTail tail) {
  // Counted before the task is posted. If the task counted itself, wait_for_apply_tails could see
  // 0 while a tail was still queued.
  g_tails_live.with_locked([](std::size_t& n) { ++n; });
  auto finish = [] {
    g_tails_live.with_locked([](std::size_t& n) { --n; });
    g_tails_done.notify_all();
  };
  // The tail's index and refresh are file and database work: a task of the
  // blocking pool, counted so that wait_for_apply_tails can wait for it.
  auto shared = std::make_shared<ApplyTail>(std::move(tail));
  try {
    Runtime::global().post_blocking([shared, finish] {
      try {
        run_apply_tail(*shared);
      } catch (const std::exception& e) {
        logging::warn(kTarget, "apply tail failed: {}", e.what());
      }
      // Placed after the inner try, so the count also drops when the tail threw. A missed
      // decrement would leave wait_for_apply_tails waiting forever.
      finish();
    });
  } catch (const std::exception&) {
    finish();  // a tail that cannot start is given up
  }
}

void emit_progress(AppHandle& app, std::size_t done, std::size_t total, std::string_view phase) {
  app.emit(contract::events::kMetadataApplyProgress,
           to_json(MetadataApplyProgress{.done = static_cast<std::int64_t>(done),
                                         .total = static_cast<std::int64_t>(total),
                                         .phase = std::string(phase)}));
}

// Keeps the order of the outcomes and leaves out the failed ones.
std::vector<std::string> written_paths(const std::vector<WriteOutcome>& outcomes) {
  std::vector<std::string> out;
  for (const auto& o : outcomes)
    if (o.ok) out.push_back(o.file_path);
  return out;
}

// For the log: a text is quoted and escaped, as in Some("disk full"), so that line breaks in it do
// not split the entry, and an absent error reads None.
std::string debug_error(const std::optional<std::string>& e) {
  return e ? fmt::format("Some({:?})", *e) : std::string("None");
}

}  // namespace

// Replaces the callback for later read-backs. One that already took its copy through index_files
// goes on with the old callback.
void set_index_files(IndexFilesFn fn) {
  g_index_files.with_locked([&](IndexFilesFn& known) { known = std::move(fn); });
}

// Without a registered callback the answer is false, unless there is nothing to do. Here no
// provisional rows are made, so the caller must deal with a false answer.
bool reindex_files(db::DbPool& pool, const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  const IndexFilesFn read_back = index_files();
  return read_back && read_back(pool, paths);
}

// Finds the files that share folder and stem with a requested one, provided a raw file is in the
// group. For "/p/IMG_1.CR2" at position 0 beside "/p/IMG_1.JPG" it answers the JPG with index 0.
// Two JPEG-like files without a raw partner are not a pair. The index points back into paths, so
// the caller can find the fields and the request a sibling belongs to.
std::vector<PairSibling> find_pair_siblings(const std::vector<std::string>& paths) {
  std::set<std::string> requested;
  for (const auto& p : paths) requested.insert(path_key(p));
  std::map<std::string, std::vector<ListedFile>> listings;
  std::set<std::string> taken;
  std::vector<PairSibling> out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    const auto slash = path.find_last_of('/');
    // A path without a slash names no folder to list, so it gets no siblings.
    if (slash == std::string::npos || !imaging::is_pair_member(path)) continue;
    auto stem = lower_stem(path.substr(slash + 1));
    if (!stem) continue;
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    // Each folder is listed once per call, however many of its files were requested. The key is
    // normalised, so two spellings of one folder share a listing.
    auto [it, fresh] = listings.try_emplace(path_key(folder));
    if (fresh) it->second = list_pair_members(folder);
    const auto& listing = it->second;
    // A requested raw file settles it at once; otherwise the listing must hold a raw file with the
    // same stem.
    const bool paired = is_raw(path) || std::any_of(listing.begin(), listing.end(), [&](const ListedFile& f) {
                          return f.stem == *stem && is_raw(f.path);
                        });
    if (!paired) continue;
    for (const ListedFile& f : listing) {
      // The order of the tests matters: insert has an effect, so it comes last, after stem and
      // request have been checked. Requested files are not siblings, as they are written in their
      // own right. A sibling reachable from two requests goes to the first one.
      if (f.stem != *stem || requested.contains(path_key(f.path)) || !taken.insert(f.path).second) continue;
      out.push_back(PairSibling{i, f.path});
    }
  }
  return out;
}

std::vector<WriteOutcome> write_field_batch(const std::string& exiftool, const std::vector<std::string>& paths,
                                            const std::vector<WriteField>& fields) {
  // With no fields there is nothing to write, so the files count as done without being touched or
  // even checked for existence.
  if (fields.empty()) {
    std::vector<WriteOutcome> out;
    for (const auto& p : paths) out.push_back(WriteOutcome{p, true, std::nullopt});
    return out;
  }
  std::vector<PerFileApply> requests;
  for (const auto& p : paths) requests.push_back(PerFileApply{p, fields});
  // The dispatcher writes natively what it can and clears the protection of
  // files whose fields unprotect them.
  return exif::write::write_batch(exiftool, requests);
}

// Runs one resolved apply from the first batch to the queued tail. Requested items are written in
// batches, their siblings travel along, and the results report on requested items only. A cancel
// or a writer error ends the loop, but index and tail still cover what had been written by then.
// It takes its writer and cancel flag from the run and does not claim the running flag itself; the
// command does that.
Result<ResolvedApplyResult> apply_resolved_job(const ApplyRun& run, const std::vector<PerFileApply>& items,
                                               bool expand_pairs) {
  const std::size_t total = items.size();
  std::vector<std::string> request_paths;
  for (const auto& item : items) request_paths.push_back(item.file_path);
  // Found once for all items before the first batch, so a partner selected for a later batch is
  // recognised as requested and not written twice.
  const std::vector<PairSibling> siblings =
      expand_pairs ? find_pair_siblings(request_paths) : std::vector<PairSibling>{};

  const auto start = Clock::now();
  emit_progress(run.app, 0, total, "writing");
  ResolvedApplyResult result;
  std::vector<std::string> written;
  std::vector<PerFileApply> index_list;
  std::size_t done = 0;
  std::int64_t write_ms = 0;
  std::optional<Error> failure;
  for (std::size_t begin = 0; begin < total; begin += kApplyBatch) {
    // Checked between batches alone, so a batch under way is finished. A cancel that arrives
    // during the last batch has no effect, and cancelled stays false.
    if (run.cancel.load()) {
      result.cancelled = true;
      break;
    }
    // The last batch may be short: with a batch size of 10 and 25 items the ranges are 0 to 10, 10
    // to 20 and 20 to 25.
    const std::size_t end = std::min(total, begin + kApplyBatch);
    std::vector<PerFileApply> batch(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                    items.begin() + static_cast<std::ptrdiff_t>(end));
    // Siblings go behind the requested items, with the fields of the item they belong to. The
    // sibling test below relies on this position. They come on top of the batch size and are not
    // part of the progress counts.
    for (const auto& s : siblings)
      if (s.index >= begin && s.index < end) batch.push_back(PerFileApply{s.path, items[s.index].fields});
    const auto write_start = Clock::now();
    auto outcomes = run.writer(batch);
    write_ms += ms_since(write_start);
    // An error here means the whole batch has no outcomes. It is kept rather than returned at
    // once, so that the earlier batches still reach the index and the tail.
    if (!outcomes) {
      failure = std::move(outcomes).error();
      break;
    }
    // Outcomes are matched to the batch by position, so the writer must answer in request order.
    // The double bound covers an answer of another length.
    for (std::size_t k = 0; k < outcomes->size() && k < batch.size(); ++k) {
      const WriteOutcome& o = (*outcomes)[k];
      // For the range 20 to 25, positions 0 to 4 are requested items and anything from 5 on is a
      // sibling.
      const bool sibling = k >= end - begin;
      if (o.ok) {
        written.push_back(batch[k].file_path);
        index_list.push_back(batch[k]);
        if (!sibling && imaging::file_kind(o.file_path) == imaging::FileKind::Raster) {
          if (auto cut = exif::write::iptc_shortened(batch[k].fields); !cut.empty()) {
            // The counts are created with the first shortened field, so an absent value means that
            // nothing was cut.
            if (!result.iptc_shortened) result.iptc_shortened.emplace();
            exif::write::count_shortened(*result.iptc_shortened, cut);
          }
        }
      } else if (sibling) {
        logging::warn(kTarget, "apply: sibling {} failed: {}", batch[k].file_path, debug_error(o.error));
      }
      if (!sibling) result.results.push_back(o);
    }
    // Advanced after the outcomes are taken over, so a batch that failed as a whole counts as not
    // attempted.
    done = end;
    emit_progress(run.app, done, total, "writing");
  }

  // What was written is kept in step even when a later batch failed.
  const auto index_start = Clock::now();
  std::vector<std::string> missing;
  if (!index_list.empty()) {
    emit_progress(run.app, done, total, "indexing");
    // Gives back the files the quick update did not cover; the tail takes care of those.
    missing = update_index(run.pool, index_list, "apply: index from written values failed");
  }
  const auto index_ms = ms_since(index_start);
  for (const auto& o : result.results) result.written += o.ok ? 1 : 0;
  // With 25 items and a stop after two batches of 10, 5 are reported as not attempted. Items that
  // were tried and failed are not among them; they appear in results.
  result.not_attempted = total > done ? total - done : 0;
  logging::info(kTarget,
                "metadata_apply_resolved: {}/{} photo(s), {} file(s) written, siblings {}, cancelled {} — TOTAL {}ms "
                "[write {}ms | index {}ms] (catalog + re-key on the tail)",
                done, total, written.size(), siblings.size(), result.cancelled, ms_since(start), write_ms, index_ms);
  // Started even when a later batch failed, because the files already written must still be
  // announced. If nothing was written, no background events are sent.
  if (!written.empty()) {
    start_apply_tail(ApplyTail{&run.app, &run.pool, written, items_in(index_list, missing)});
  }
  // The error takes the place of the result, so the outcomes of earlier batches do not reach the
  // caller in this case.
  if (failure) return std::move(*failure);
  return result;
}

// The exchange tests and claims in one step, so of two simultaneous callers just one gets true.
// That caller must call end_resolved_run later, or further runs stay refused.
bool begin_resolved_run() { return !g_apply_running.exchange(true); }
void end_resolved_run() { g_apply_running.store(false); }

// Blocks until no tail is queued or running. It must not be called from within a tail, whose own
// count would keep it waiting.
void wait_for_apply_tails() {
  g_tails_live.wait_then(
      g_tails_done, [](const std::size_t& n) { return n == 0; }, [](std::size_t&) {});
}

namespace {

// The pair members' failures ride along only when there are some, and so
// do the IPTC tags a written raster file holds shorter than its XMP.
exif::ApplyOutcome apply_outcome(const WriteOutcome& o, std::vector<WriteOutcome> sibling_failures,
                                 const std::vector<std::string>& shortened) {
  exif::ApplyOutcome out{o, std::nullopt, std::nullopt};
  if (!sibling_failures.empty()) out.sibling_failures = std::move(sibling_failures);
  // The shortened tags follow from the fields alone, so they are attached here just to files that
  // were written and are of the raster kind.
  if (o.ok && !shortened.empty() && imaging::file_kind(o.file_path) == imaging::FileKind::Raster)
    out.iptc_shortened = shortened;
  return out;
}

// Index, notifier and pairs for the three unguarded jobs.
void upkeep_in_job(db::DbPool& pool, const std::vector<PerFileApply>& written_items, std::string_view name) {
  auto missing = update_index(pool, written_items, fmt::format("{}: index from written values failed", name));
  // The job answers before any read-back: reading the files again with
  // ExifTool here held the caller's answer behind a second ExifTool run.
  add_provisional_rows(pool, items_in(written_items, missing), fmt::format("{}: provisional index failed", name),
                       false);
  std::vector<std::string> paths;
  for (const auto& item : written_items) paths.push_back(item.file_path);
  // Posted after both index steps, as in the tail, so listeners find the index already updated.
  post_changed(paths);
}

std::vector<PerFileApply> with_fields(const std::vector<std::string>& paths, const std::vector<WriteField>& fields) {
  std::vector<PerFileApply> out;
  for (const auto& p : paths) out.push_back(PerFileApply{p, fields});
  return out;
}

// Writes the same fields to the requested files first and to their pair members second, in one
// blocking job. A pair member's failure is handed back under the file it belongs to and does not
// change that file's own outcome.
Result<std::vector<exif::ApplyOutcome>> metadata_apply(Call& call,
                                                       const contract::metadata_apply::MetadataApplyArgs& args) {
  const auto& paths = args.file_paths;
  const auto& fields = args.fields;
  // The tags are checked before the pool, ExifTool or any file is touched, so a bad tag leaves all
  // files unchanged.
  TRY(check_field_tags(fields));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  return Runtime::global()
      .spawn_blocking("metadata apply",
                      [&] {
                        const auto start = Clock::now();
                        auto outcomes = write_field_batch(exiftool, paths, fields);
                        const auto write_ms = ms_since(start);
                        auto siblings = find_pair_siblings(paths);
                        // One list per requested path, addressed by the sibling's index. The
                        // answer below reads outcomes and lists at the same position.
                        std::vector<std::vector<WriteOutcome>> sibling_failures(paths.size());
                        std::vector<std::string> sibling_written;
                        if (!siblings.empty()) {
                          std::vector<std::string> sibling_paths;
                          for (const auto& s : siblings) sibling_paths.push_back(s.path);
                          auto sibling_outcomes = write_field_batch(exiftool, sibling_paths, fields);
                          for (std::size_t k = 0; k < sibling_outcomes.size() && k < siblings.size(); ++k) {
                            const auto& o = sibling_outcomes[k];
                            if (o.ok) {
                              sibling_written.push_back(o.file_path);
                              continue;
                            }
                            logging::warn(kTarget, "metadata_apply: pair sibling {} failed: {}", o.file_path,
                                          debug_error(o.error));
                            sibling_failures[siblings[k].index].push_back(o);
                          }
                        }
                        // From here on requested files and siblings are treated alike: both were
                        // changed on disk and need the index and the notice.
                        auto written = written_paths(outcomes);
                        written.insert(written.end(), sibling_written.begin(), sibling_written.end());
                        upkeep_in_job(*pool, with_fields(written, fields), "metadata_apply");
                        logging::info(kTarget, "metadata_apply timing: {} file(s) in {}ms [write {}ms]", paths.size(),
                                      ms_since(start), write_ms);
                        std::vector<exif::ApplyOutcome> out;
                        const auto shortened = exif::write::iptc_shortened(fields);
                        for (std::size_t i = 0; i < outcomes.size(); ++i)
                          out.push_back(apply_outcome(outcomes[i], std::move(sibling_failures[i]), shortened));
                        return out;
                      })
      .join();
}

// Like metadata_apply, but the caller can turn pairing off, and a sibling's failure is logged
// without appearing in the answer.
Result<std::vector<WriteOutcome>> metadata_apply_same(Call& call,
                                                      const contract::metadata_apply::MetadataApplySameArgs& args) {
  const auto& paths = args.file_paths;
  const auto& fields = args.fields;
  auto expand = args.expand_pairs.value_or(true);
  TRY(check_field_tags(fields));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  return Runtime::global()
      .spawn_blocking("metadata apply_same",
                      [&] {
                        auto outcomes = exif::write::write_same_fields(exiftool, paths, fields);
                        auto written = written_paths(outcomes);
                        if (expand) {
                          auto siblings = find_pair_siblings(paths);
                          std::vector<std::string> sibling_paths;
                          for (const auto& s : siblings) sibling_paths.push_back(s.path);
                          if (!sibling_paths.empty()) {
                            for (const auto& o : exif::write::write_same_fields(exiftool, sibling_paths, fields)) {
                              if (o.ok) {
                                written.push_back(o.file_path);
                              } else {
                                logging::warn(kTarget, "metadata_apply_same: pair sibling {} failed: {}", o.file_path,
                                              debug_error(o.error));
                              }
                            }
                          }
                        }
                        upkeep_in_job(*pool, with_fields(written, fields), "metadata_apply_same");
                        // Outcomes come back by kind; the answer keeps the request order.
                        std::map<std::string, WriteOutcome> by_path;
                        // The first outcome for a path wins. Copies are made, so outcomes stays
                        // intact.
                        for (auto& o : outcomes) by_path.try_emplace(o.file_path, o);
                        std::vector<WriteOutcome> ordered;
                        // The answer has exactly one entry per requested path: a path given twice
                        // gets the same outcome twice, and one without an outcome is answered as
                        // failed.
                        for (const auto& p : paths) {
                          auto it = by_path.find(p);
                          ordered.push_back(
                              it != by_path.end() ? it->second : WriteOutcome{p, false, "no writer produced a result"});
                        }
                        return ordered;
                      })
      .join();
}

// Each file brings its own fields here, and no pair members are looked for. The caller gets the
// outcomes just as the writer returned them.
Result<std::vector<WriteOutcome>> metadata_apply_per_file(
    Call& call, const contract::metadata_apply::MetadataApplyPerFileArgs& args) {
  const auto& items = args.items;
  for (const auto& item : items) TRY(check_field_tags(item.fields));
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  auto exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  return Runtime::global()
      .spawn_blocking("per-file apply",
                      [&] {
                        const auto start = Clock::now();
                        auto outcomes = exif::write::write_batch(exiftool, items);
                        const auto write_ms = ms_since(start);
                        auto written = written_paths(outcomes);
                        // items_in fetches each written file's own fields for the index, where the
                        // other two jobs can attach one common list.
                        if (!written.empty()) upkeep_in_job(*pool, items_in(items, written), "metadata_apply_per_file");
                        logging::info(kTarget, "metadata_apply_per_file: {} file(s) — write {}ms | index {}ms",
                                      written.size(), write_ms, ms_since(start) - write_ms);
                        return outcomes;
                      })
      .join();
}

Result<ResolvedApplyResult> metadata_apply_resolved(Call& call,
                                                    const contract::metadata_apply::MetadataApplyResolvedArgs& args) {
  const auto& items = args.items;
  auto expand = args.expand_siblings.value_or(true);
  for (const auto& item : items) TRY(check_field_tags(item.fields));
  // Answered before the claim, so an empty request succeeds even while another apply is running.
  if (items.empty()) return ResolvedApplyResult{};
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  if (!begin_resolved_run()) return Error("An apply is already running.");
  // Cleared after the claim. Done earlier, a call that is then refused would wipe out a cancel
  // meant for the run in progress.
  g_apply_cancel.store(false);
  // Gives the claim back on each way out, including the early return without ExifTool and an error
  // from the job. Declared after the claim succeeded, so a refused call does not release someone
  // else's run.
  struct Release {
    ~Release() { end_resolved_run(); }
  } release;
  auto exiftool = exif::exiftool::resolve_exiftool_path();
  if (!exiftool) return std::move(exiftool).error();
  // The writer closure holds its own copy of the tool path and plugs write_batch into the job,
  // which otherwise knows nothing of ExifTool.
  ApplyRun run{*pool, call.app(), *exiftool,
               [tool = *exiftool](const std::vector<PerFileApply>& batch) -> Result<std::vector<WriteOutcome>> {
                 return exif::write::write_batch(tool, batch);
               },
               g_apply_cancel};
  // Waiting for the job here keeps run, items and the claim alive while it works. The tail it
  // queued may still be running when this returns.
  auto result =
      TRY(Runtime::global().spawn_blocking("apply", [&] { return apply_resolved_job(run, items, expand); }).join());
  return result;
}

// Sets the flag and returns at once, without waiting for the run to stop. With no run active the
// flag has no effect, since the next run clears it.
Status metadata_apply_cancel(Call&) {
  g_apply_cancel.store(true);
  return {};
}

}  // namespace
}  // namespace tvl::commands::metadata

namespace tvl::commands {

void register_metadata_apply_commands(CommandTable& table) {
  using namespace metadata;
  table.add_all(TVL_COMMANDS_METADATA_APPLY);
}

}  // namespace tvl::commands
