/*
 * Runs the focus check as a group of workers that draw file indexes from one shared counter until
 * the list ends or the cancel flag is seen. A start reads its arguments, takes the running flag,
 * sorts the files into scannable and RAW, and hands the work to a blocking task that it waits for.
 * A file is skipped when its face score is current; otherwise it is decoded, shrunk, searched for
 * faces and stored, and an error there fails that file alone. Counts and step times are atomics
 * shared by the workers, read for progress events, log lines and the summary.
 */
#include "features/blur/face_scan.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/logging.h"
#include "base/runtime.h"
#include "db/focus_store.h"
#include "db/pool.h"
#include "features/blur/blur_commands.h"
#include "features/blur/face_samples.h"
#include "features/blur/face_scan_state.h"
#include "features/blur/photo_walk.h"
#include "features/blur/worker_count.h"
#include "features/blur/working_image.h"
#include "features/browse/frame_focus_store.h"
#include "imaging/file_kind.h"
#include "imaging/resize.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "processing/focus/frame_score.h"
#include "processing/thumbnails/previews.h"
#include "processing/thumbnails/render.h"
#include "processing/thumbnails/thumb_cache_key.h"

#ifdef TVL_HAVE_FACE_ENGINE
#include "contract/features/blur/face_scan.commands.h"
#include "contract/features/blur/records.h"
#include "face/local/aligner.h"
#include "face/local/detector.h"
#include "face/local/local_engine.h"
#include "face/local/pipeline.h"
#include "face/local/tvl_align.h"
#endif

namespace tvl::features::blur {
namespace {

namespace fs = std::filesystem;
namespace thumbs = processing::thumbnails;
using Clock = std::chrono::steady_clock;

// Goes into the log line and the summary only; it plays no part in deciding which photos are
// scanned again.
constexpr std::string_view kScanRev = "turbo1";
constexpr std::uint64_t kFaceProgressEvery = 5;
constexpr std::uint64_t kPhaseLogEvery = 250;
constexpr auto kPauseStep = std::chrono::milliseconds(250);

// Whole milliseconds with the fraction dropped, so a step of 1.9 ms adds 1. The floor of 0 keeps a
// negative difference from turning into a huge unsigned number.
std::uint64_t ms_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count()));
}

// Raises a flag and returns without waiting: a worker in the middle of a photo finishes it first.
// A cancel sent while no scan runs is wiped by the next try_start.
Status blur_face_scan_cancel(Call&) {
  FaceScanState::global().cancel();
  return {};
}

// The hold is counted, so each true needs its own false: after two opens and one close, workers 1
// and up still pause.
Status blur_set_preview_hold(Call&, const contract::blur_face_scan::BlurSetPreviewHoldArgs& args) {
  FaceScanState::global().set_preview_hold(args.active);
  return {};
}

// A plain flag, unlike the hold: the latest call decides, however many came before it.
Status blur_set_ingest_throttle(Call&, const contract::blur_face_scan::BlurSetIngestThrottleArgs& args) {
  FaceScanState::global().set_ingest_throttle(args.active);
  return {};
}

#ifdef TVL_HAVE_FACE_ENGINE

using face::local::loader::LocalEngine;

// Milliseconds summed over all workers, so with several running at once the sums can exceed the
// time the scan took.
struct Phases {
  std::atomic<std::uint64_t> decode{0}, resize{0}, piggy{0}, detect{0}, align{0}, db{0};
};

// Apart from thumbs_dir this holds references, so the list, the pool, the engine, the app and the
// state must outlive the run. scan_running sees to that by joining its task before it returns.
struct Shared {
  Shared(const std::vector<std::string>& f, fs::path dir, db::DbPool& p, LocalEngine& e, AppHandle& a,
         FaceScanState& st)
      : files(f), thumbs_dir(std::move(dir)), pool(p), engine(e), app(a), state(st) {}
  const std::vector<std::string>& files;
  fs::path thumbs_dir;
  db::DbPool& pool;
  LocalEngine& engine;
  AppHandle& app;
  FaceScanState& state;
  std::atomic<std::size_t> next{0};
  // done rises once per finished file whatever the outcome, after one of the other three, so when
  // the workers have ended it equals their sum.
  std::atomic<std::uint64_t> scanned{0}, already{0}, failed{0}, done{0};
  Phases phases;
};

enum class FileOutcome { Scanned, AlreadyScanned };

// Adds the step's time to its sum when it succeeded.
class PhaseTimer {
 public:
  explicit PhaseTimer(std::atomic<std::uint64_t>& sum) : sum_(sum), start_(Clock::now()) {}
  // A return before this call leaves the step out of the sum. A second call would add the first
  // stretch again, because start_ stays where it was.
  void done() { sum_ += ms_since(start_); }

 private:
  std::atomic<std::uint64_t>& sum_;
  Clock::time_point start_;
};

// The missing thumbnail and the missing frame score from the working
// image; nothing here fails the file.
void ride_along(Shared& s, const std::string& path, std::int64_t mtime_ms, const imaging::DecodedImage& work) {
  // A failed query counts as not due, so the frame score is left alone. scan_one treats the same
  // failure for the face score the other way and goes on scanning.
  auto due =
      s.pool.write([&](db::Connection& c) { return db::scored_mtime(c, path, mtime_ms, db::ScoredStamp::Frame); });
  const bool frame_due = due.ok() && *due;
  std::optional<imaging::DecodedImage> small;
  // Made on the first call and reused after that, so a photo is shrunk here at most once, and not
  // at all when its thumbnail is present and no frame score is due. The reference points into
  // small and ends with this function.
  const auto bilinear_small = [&]() -> const imaging::DecodedImage& {
    if (!small) small = imaging::resize_rgb_to_fit(work, thumbs::kThumbLimit, imaging::ResizeFilter::Bilinear);
    return *small;
  };
  if (auto key = thumbs::thumb_cache_key(path, thumbs::kThumbLimit)) {
    const fs::path file = s.thumbs_dir / key->text;
    if (!thumbs::cache_file_present(file)) {
      (void)bilinear_small();
      if (auto bytes = thumbs::thumbnail_bytes(work, thumbs::kThumbLimit, 80, std::nullopt)) {
        platform::AtomicWriteOptions options;
        options.durability = platform::Durability::Unsynced;
        const std::span<const std::byte> view(reinterpret_cast<const std::byte*>(bytes->data()), bytes->size());
        // The cache entry is recorded only after the file was written, so a failed write leaves no
        // entry pointing at a missing thumbnail.
        if (platform::write_file_atomic(file, view, options)) {
          thumbs::record_cache_entry(s.pool, *key, thumbs::kThumbsDir, path, thumbs::kThumbLimit);
        }
      }
    }
  }
  // Comes after the thumbnail, which can be missing even when the frame score is current.
  if (!frame_due) return;
  const auto score = processing::focus::frame_score(bilinear_small());
  if (auto st = s.pool.write([&](db::Connection& c) {
        return db::frame_focus::store_frame_score(c, path,
                                                  {score.score, score.scored_w, score.scored_h, score.low_confidence},
                                                  mtime_ms, db::sensitivity_thresholds(c));
      });
      !st) {
    logging::warn(kTarget, "focus check: {}: the frame score was not stored: {}", path, st.error().full());
  }
}

// Takes one photo through all steps; the first that fails returns an error whose prefix names it,
// such as "decode: ". The modification time is read before the decode, so if the photo is
// rewritten meanwhile, the score is stored under the older time and not under that of contents it
// was not made from.
Result<FileOutcome> scan_one(Shared& s, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(std::string("stat: ") + std::strerror(errno));
  const std::int64_t mtime_ms = thumbs::mtime_ms_of(st);
  auto needed =
      s.pool.write([&](db::Connection& c) { return db::scored_mtime(c, path, mtime_ms, db::ScoredStamp::Face); });
  // Only a clear "not needed" skips the photo; if the query itself failed, the photo is scanned.
  if (needed.ok() && !*needed) return FileOutcome::AlreadyScanned;

  // The inner block frees the full decode before detection starts, so each worker carries only the
  // smaller working image through the slow steps.
  imaging::DecodedImage work;
  {
    PhaseTimer decode_time(s.phases.decode);
    auto decoded = decode_for_face_scan(path);
    if (!decoded) return Error("decode: " + decoded.error().message());
    decode_time.done();
    PhaseTimer resize_time(s.phases.resize);
    work = working_image(*decoded);
    resize_time.done();
  }

  // Runs before detection, so a photo on which detection or alignment fails still gets its
  // thumbnail and frame score.
  PhaseTimer piggy_time(s.phases.piggy);
  ride_along(s, path, mtime_ms, work);
  piggy_time.done();

  PhaseTimer detect_time(s.phases.detect);
  auto faces = face::local::detector::detect_faces(s.engine, work);
  if (!faces) return Error("detect: " + faces.error().message());
  detect_time.done();

  PhaseTimer align_time(s.phases.align);
  std::vector<FaceSample> samples;
  for (const auto& f : *faces) {
    // The landmarks come from whichever detector the engine loaded, and the aligner has to be the
    // one that goes with it.
    auto crop = s.engine.detector_is_scrfd()
                    ? face::local::aligner::align_face(work.u8(), work.width, work.height, f.landmarks)
                    : face::local::tvl_align::align_face(work.u8(), work.width, work.height, f.landmarks);
    // One face that cannot be aligned fails the whole photo, so a score drawn from only some of
    // its faces is not stored.
    if (!crop) return Error("align: " + crop.error().message());
    samples.push_back({face::local::pipeline::face_sharpness(*crop), f.score, f.w * f.h});
  }
  align_time.done();

  PhaseTimer db_time(s.phases.db);
  // A photo without faces is stored as well, with no score and a count of 0, together with its
  // modification time.
  const FaceFocusResult focus = combine_face_samples(samples);
  Status stored = s.pool.write([&](db::Connection& c) {
    return db::store_face_score(c, path, focus.score, focus.count, mtime_ms, db::sensitivity_thresholds(c));
  });
  if (!stored) return Error("record: " + stored.error().full());
  db_time.done();
  return FileOutcome::Scanned;
}

// The workers pass false for stopped; true comes only from run_face_scan_pool, after a cancel that
// left files undone.
void emit_face_progress(AppHandle& app, std::uint64_t done, std::uint64_t total, bool stopped) {
  const BlurFaceProgress payload{
      .done = static_cast<std::int64_t>(done), .total = static_cast<std::int64_t>(total), .stopped = stopped};
  app.emit(contract::events::kBlurFaceProgress, to_json(payload));
}

// Waits while the pause rule holds; false when cancelled meanwhile.
bool wait_for_turn(const FaceScanState& state, std::size_t worker) {
  // The rule is looked at again every 250 ms, so the end of a pause or a cancel can be noticed
  // about that much late.
  while (state.must_pause(worker)) {
    std::this_thread::sleep_for(kPauseStep);
    if (state.cancelled()) return false;
  }
  return true;
}

void face_scan_worker(Shared& s, std::size_t worker) {
  const std::uint64_t total = s.files.size();
  while (!s.state.cancelled()) {
    // The wait comes before an index is drawn, so a paused worker holds no file back and the
    // others can finish the list.
    if (!wait_for_turn(s.state, worker)) return;
    // Each index goes to one worker only. In a full run every worker draws one index past the end
    // and leaves on it: with 10 files and 4 workers, next ends at 14.
    const std::size_t i = s.next.fetch_add(1);
    if (i >= s.files.size()) return;
    const std::string& path = s.files[i];
    auto outcome = scan_one(s, path);
    if (!outcome) {
      ++s.failed;
      logging::warn(kTarget, "focus check: {}: {}", path, outcome.error().message());
    } else if (*outcome == FileOutcome::AlreadyScanned) {
      ++s.already;
    } else {
      ++s.scanned;
    }
    // The increment hands each worker a different value, so no step is reported twice: 12 files
    // give events at 5, 10 and 12. Two workers may still send theirs out of order.
    const std::uint64_t d = ++s.done;
    if (d % kFaceProgressEvery == 0 || d == total) emit_face_progress(s.app, d, total, false);
    // The sums are divided by all finished files, skipped and failed ones included. If 50 of 250
    // were decoded at 100 ms each, the line shows decode=20.
    if (d % kPhaseLogEvery == 0) {
      const auto& p = s.phases;
      logging::info(kTarget,
                    "focus scan [{}] {}/{}: per-photo ms decode={} resize={} piggy={} detect={} align={} db={} "
                    "(throttled={})",
                    kScanRev, d, total, p.decode.load() / d, p.resize.load() / d, p.piggy.load() / d,
                    p.detect.load() / d, p.align.load() / d, p.db.load() / d, s.state.ingest_throttled());
    }
  }
}

Result<FaceScanSummary> run_face_scan_pool(Shared& s, std::uint64_t skipped_raw, Clock::time_point started) {
  const std::uint64_t total = s.files.size();
  const std::size_t workers = worker_count(s.files.size(), WorkerRange{2, 2, 10, 4});
  // One index per worker: the pause rule goes by the worker's number.
  TRY(named_join(parallel_for(
                     Runtime::global(), workers, std::stop_token{},
                     [&](std::size_t worker) { face_scan_worker(s, worker); }, workers),
                 "focus check"));
  const bool cancelled = s.state.cancelled();
  // When the cancel arrives after the last file, the event for the full total has already gone
  // out, so no stopped event follows, though the summary still says cancelled.
  if (cancelled && s.done.load() < total) emit_face_progress(s.app, s.done.load(), total, true);
  const auto count = [](std::uint64_t n) { return static_cast<std::int64_t>(n); };
  return FaceScanSummary{
      .total = count(total),
      .scanned = count(s.scanned.load()),
      .already_scanned = count(s.already.load()),
      .skipped_raw = count(skipped_raw),
      .failed = count(s.failed.load()),
      .cancelled = cancelled,
      .elapsed_ms = count(ms_since(started)),
      .decode_ms = count(s.phases.decode.load()),
      .resize_ms = count(s.phases.resize.load()),
      .piggy_ms = count(s.phases.piggy.load()),
      .detect_ms = count(s.phases.detect.load()),
      .align_ms = count(s.phases.align.load()),
      .db_ms = count(s.phases.db.load()),
      .scan_rev = std::string(kScanRev),
  };
}

struct Listing {
  std::vector<std::string> files;
  std::uint64_t raw = 0;
};

// RAW files are only counted, for the summary. A file of another kind is dropped without a count,
// which a list given by the caller may well contain.
void take(Listing& out, std::string path) {
  const auto kind = imaging::file_kind(path);
  if (kind == imaging::FileKind::Raw) {
    ++out.raw;
  } else if (kind == imaging::FileKind::Raster && imaging::is_raster(path)) {
    out.files.push_back(std::move(path));
  }
}

// given is the folder as the caller wrote it and serves the error text; folder is the path that
// path_arg returned and the one that is opened.
struct ScanArgs {
  db::DbPool* pool = nullptr;
  std::string given;
  std::string folder;
  bool recursive = false;
  std::optional<std::vector<std::string>> paths;
};

// lowPriority is accepted for the callers' sake; pausing follows the hold and the throttle only.
Result<ScanArgs> read_scan_args(Call& call, const contract::blur_face_scan::BlurFaceScanFolderArgs& args) {
  ScanArgs a;
  a.pool = TRY(call.state<db::DbPool>("pool"));
  a.given = args.folder;
  a.folder = TRY(platform::path_arg(call, "folder", platform::PathUse::Read));
  a.recursive = args.recursive;
  a.paths = args.paths;
  return a;
}

// Expects the running flag to be held already; the caller releases it, whichever return is taken
// here.
Result<FaceScanSummary> scan_running(Call& call, const ScanArgs& a, FaceScanState& state, Clock::time_point started) {
  std::error_code ec;
  // Required even when a list of paths is given and the folder itself is not walked.
  if (!fs::is_directory(fs::status(a.folder, ec)) || ec) return Error("Not a folder: " + a.given);
  LocalEngine* engine = LocalEngine::state(call.state_registry());
  if (engine == nullptr) return Error("Face engine unavailable — Focus check needs the Vorlink models.");
  Listing listing;
  // A given list replaces the walk, and recursive then has no effect. An empty list does not fall
  // back to the folder; it ends in the error below.
  if (a.paths) {
    for (const auto& p : *a.paths) take(listing, p);
  } else {
    for (auto& p : list_photos(a.folder, a.recursive ? Depth::Tree : Depth::Direct)) take(listing, std::move(p));
  }
  // A folder of 30 RAW files and nothing else ends here too, with an error in place of a summary.
  if (listing.files.empty()) return Error("No scannable (non-RAW) photos found in that folder.");
  const fs::path cache = TRY(thumbs::app_cache_dir());
  AppHandle& app = call.app();
  // The task captures this function's locals by reference, so it must be joined before they go out
  // of scope.
  auto task = Runtime::global().spawn_blocking("focus check", [&]() -> Result<FaceScanSummary> {
    const fs::path thumbs_dir = TRY(thumbs::ensure_cache_subdir(cache, thumbs::kThumbsDir));
    Shared shared(listing.files, thumbs_dir, *a.pool, *engine, app, state);
    return run_face_scan_pool(shared, listing.raw, started);
  });
  return TRY(task.join());
}

Result<FaceScanSummary> blur_face_scan_folder(Call& call,
                                              const contract::blur_face_scan::BlurFaceScanFolderArgs& given) {
  const ScanArgs args = TRY(read_scan_args(call, given));
  const auto started = Clock::now();
  FaceScanState& state = FaceScanState::global();
  // The guard may be made only after try_start succeeded: made earlier, a refused second call
  // would release the flag of the scan still running. Reading the arguments first means a bad one
  // returns before the flag is touched.
  if (!state.try_start()) return Error("A Focus check is already running.");
  RunningScan running(state);
  return scan_running(call, args, state, started);
}

#endif

}  // namespace

// Built on the first call; the language makes that start-up thread-safe, so commands on different
// threads get the same object.
FaceScanState& FaceScanState::global() {
  static FaceScanState state;
  return state;
}

std::vector<CommandEntry> face_scan_commands() { return TVL_COMMANDS_BLUR_FACE_SCAN; }

}  // namespace tvl::features::blur
