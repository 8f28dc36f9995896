/*
 * Finds voice memos beside photos, has them transcribed and serves the stored transcripts with the
 * user's decisions on their hits. A single request and a sweep take the same steps for a memo:
 * stamp the file, ask whether the stored row still fits, mark it pending, run the transcription,
 * then announce it. Answers are read back from the database, not taken from the run. Two
 * process-wide flags govern sweeps, one to admit a single sweep and one to stop it between memos.
 */
#include "features/memos/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_map>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/memos/commands.commands.h"
#include "features/memos/store.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "processing/transfer/companions.h"

namespace tvl::features::memos {
namespace {

namespace fs = std::filesystem;
using platform::PathUse;

// Limits the placeholders in one IN list: 1200 paths are read in queries of 500, 500 and 200.
constexpr std::size_t kBatchChunk = 500;

// Taken by memo_transcribe_folder; every return after that has to clear it, or later sweeps are
// refused until the process restarts.
std::atomic<bool> SWEEP_RUNNING{false};
// Reset when a sweep starts, so a cancel sent while none is running doesn't stop the next one.
std::atomic<bool> SWEEP_CANCEL{false};

std::int64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

Result<MemoTranscriptAnswer> answer_record(db::DbPool& pool, const std::string& path) {
  auto memo = TRY(load_transcript(pool, path));
  // Callers come here when a row should exist, so its absence is an error, unlike in
  // memo_transcript_get, where it is a normal empty answer.
  if (!memo) return Error("transcript vanished");
  return answer_of(*memo);
}

void emit_progress(AppHandle& app, std::size_t done, std::size_t total) {
  const MemoTranscribeProgress payload{.done = static_cast<std::int64_t>(done),
                                       .total = static_cast<std::int64_t>(total)};
  app.emit(contract::events::kMemoTranscribeProgress, to_json(payload));
}

// Comparing whole components puts a/x.wav before a-b/x.wav, where plain text order would do the
// reverse because '-' sorts before '/'. Photos that lead to the same memo leave one entry.
void sort_unique(std::vector<std::string>& memos) {
  // Component by component, as paths compare.
  std::sort(memos.begin(), memos.end(),
            [](const std::string& a, const std::string& b) { return fs::path(a) < fs::path(b); });
  memos.erase(std::unique(memos.begin(), memos.end()), memos.end());
}

Result<features::memos::MemoTranscriptAnswer> memo_transcribe(
    Call& call, const contract::memos_commands::MemoTranscribeArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.memo_path.str();
  const bool force = args.force.value_or(false);
  const MemoStamp stamp = TRY(memo_file_stamp(path));
  const bool needs = TRY(pool->write([&](db::Connection& c) { return needs_transcription(c, path, stamp.mtime_ms); }));
  if (!force && !needs) return answer_record(*pool, path);
  // The row takes the file's time and size from before the run, so a memo changed during the
  // transcription can be noticed by its newer time later.
  TRY(pool->write([&](db::Connection& c) { return mark_pending(c, path, stamp.mtime_ms, stamp.size); }));
  AppHandle& app = call.app();
  const SessionsSource sessions = engine_sessions(call.state_registry());
  // The worker uses this function's locals by reference; the join below keeps them alive until it
  // has ended.
  auto task = Runtime::global().spawn_blocking("transcribe", [&]() -> Result<std::string> {
    auto status = run_transcription(sessions, *pool, path);
    // Sent after a failed run as well, so listeners learn of either outcome.
    emit_transcribed(app, *pool, path);
    return status;
  });
  auto joined = task.join();
  // Two layers can fail: the worker itself, seen here, and the transcription inside it, seen in
  // the next check.
  if (!joined) return std::move(joined).error();
  // Read in place: moved out into a Result of its own, GCC 12 at -O2 took
  // the error's move for a read of an uninitialised one.
  if (!joined->ok()) return joined->error();
  return answer_record(*pool, path);
}

Result<features::memos::SweepResult> memo_transcribe_folder(
    Call& call, const contract::memos_commands::MemoTranscribeFolderArgs& args) {
  const std::string folder = args.folder;
  const bool recursive = args.recursive;
  const auto photos = args.paths;
  // Every path is checked before the running flag is touched.
  // The memo beside each photo is read, so the photos keep to the read rules.
  std::vector<std::string> checked_photos;
  std::string checked_folder;
  // Given paths win over the folder, which is then neither checked nor searched.
  if (photos) {
    checked_photos = TRY(platform::path_list_arg(call, "paths", PathUse::Read));
  } else {
    checked_folder = TRY(platform::check_path(call, "folder", folder, PathUse::Folder)).str();
  }
  // The exchange sets the flag and returns its old value in one step, so of two calls arriving
  // together just one goes on.
  if (SWEEP_RUNNING.exchange(true)) return Error("A memo transcription sweep is already running.");
  // Cleared only after the flag is won; earlier, a refused second call would wipe out a cancel
  // meant for the running sweep.
  SWEEP_CANCEL = false;
  // Taken before the search for memos, so elapsed_ms includes the time spent walking the folder.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> memos;
  if (photos) {
    memos = memos_of_photos(checked_photos);
  } else {
    std::error_code ec;
    if (!fs::is_directory(checked_folder, ec)) {
      SWEEP_RUNNING = false;
      return Error("Not a folder: " + folder);
    }
    memos = memos_of_folder(checked_folder, recursive);
  }
  // Uses try_state because the error path must release the running flag first; a TRY here would
  // return with it still set.
  auto* pool = call.try_state<db::DbPool>();
  if (pool == nullptr) {
    SWEEP_RUNNING = false;
    return Error("the database is not open");
  }
  AppHandle& app = call.app();
  const SessionsSource sessions = engine_sessions(call.state_registry());
  auto task = Runtime::global().spawn_blocking(
      "memo sweep", [&]() { return run_sweep(memos, sessions, *pool, app, SWEEP_CANCEL, start); });
  auto result = task.join();
  // Released before the result is looked at, so a failed worker doesn't block the next sweep.
  SWEEP_RUNNING = false;
  if (!result) return std::move(result).error();
  return *result;
}

Status memo_transcribe_cancel(Call&) {
  SWEEP_CANCEL = true;
  return {};
}

Result<std::optional<features::memos::MemoTranscriptAnswer>> memo_transcript_get(
    Call& call, const contract::memos_commands::MemoTranscriptGetArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.memo_path.str();
  auto memo = TRY(load_transcript(*pool, path));
  if (!memo) return std::nullopt;
  return answer_of(*memo);
}

Result<std::vector<features::memos::MemoSummary>> memo_transcript_get_batch(
    Call& call, const contract::memos_commands::MemoTranscriptGetBatchArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.memo_paths;
  if (paths.empty()) return std::vector<MemoSummary>{};
  const auto rows = TRY(pool->write([&](db::Connection& c) -> Result<std::vector<TranscriptRow>> {
    std::vector<TranscriptRow> out;
    for (std::size_t from = 0; from < paths.size(); from += kBatchChunk) {
      const std::size_t n = std::min(kBatchChunk, paths.size() - from);
      std::string marks;
      db::Params params;
      for (std::size_t i = 0; i < n; ++i) {
        marks += i ? ",?" : "?";
        params.emplace_back(paths[from + i]);
      }
      // Only the column list and the question marks are formatted into the statement; the paths
      // are bound. Paths without a row are missing from the answer and the order is the
      // database's, so callers must match by memo_path.
      const auto found = TRY(c.query(
          fmt::format("SELECT {} FROM photo_memo_transcripts WHERE memo_path IN ({})", kRowColumns, marks), params));
      for (const auto& r : found) out.push_back(TRY(row_from(r)));
    }
    return out;
  }));
  std::unordered_map<std::string, FolderRoster> rosters;
  std::vector<MemoSummary> out;
  for (const auto& row : rows) {
    const std::string folder = parent_folder(row.memo_path);
    auto it = rosters.find(folder);
    // Each folder's roster is loaded once and reused: 300 memos in two folders need two loads.
    if (it == rosters.end()) it = rosters.emplace(folder, roster_for_folder(*pool, folder)).first;
    out.push_back(MemoSummary{
        .memo_path = row.memo_path,
        .status = row.status,
        .pending_hits = static_cast<std::int64_t>(pending_count(hits_for_row(row, it->second))),
        .updated_at = row.updated_at,
    });
  }
  return out;
}

Result<features::memos::MemoTranscriptAnswer> memo_hit_set_state(
    Call& call, const contract::memos_commands::MemoHitSetStateArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.memo_path.str();
  const std::string key = args.hit_key;
  const std::string state = args.state;
  TRY(pool->write([&](db::Connection& c) -> Status {
    auto row = TRY(read_transcript_row(c, path));
    if (!row) return Error("no transcript for " + path);
    // The key leaves both lists before it may join one, so it is never dismissed and confirmed at
    // once. A confirmed key set to "dismissed" moves over, and any other state leaves it
    // undecided. Reading and writing share one closure, so the lists written are built from the
    // row just read.
    std::erase(row->dismissed, key);
    std::erase(row->confirmed, key);
    if (state == "dismissed") row->dismissed.push_back(key);
    if (state == "confirmed") row->confirmed.push_back(key);
    return write_decisions(c, path, row->dismissed, row->confirmed);
  }));
  emit_transcribed(call.app(), *pool, path);
  return answer_record(*pool, path);
}

Result<features::memos::EngineStatus> memo_engine_status(Call& call) {
  const StateRegistry& registry = call.state_registry();
  auto task = Runtime::global().spawn_blocking("memo engine status", [&registry] { return engine_status(registry); });
  auto joined = task.join();
  // A worker that fails becomes a status of its own with the error text, so the caller gets an
  // answer to show, not a failed command.
  const EngineStatus status =
      joined ? std::move(joined).value() : EngineStatus{false, "models_unusable", joined.error().message()};
  return status;
}

}  // namespace

std::vector<std::string> memos_of_photos(const std::vector<std::string>& photos) {
  std::vector<std::string> memos;
  for (const auto& p : photos) {
    if (auto memo = processing::transfer::find_voice_memo(p)) memos.push_back(memo->string());
  }
  sort_unique(memos);
  return memos;
}

std::vector<std::string> memos_of_folder(const std::string& folder, bool recursive) {
  std::vector<std::string> memos;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // Stepping with an error code avoids the exception a range-for could throw. An error ends the
  // walk, and the memos found so far are still returned.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code kind_ec;
    // Links are tested first because is_directory and is_regular_file follow them; a linked folder
    // or photo must not pass for a real one.
    const bool link = entry.is_symlink(kind_ec);
    const bool dir = !link && entry.is_directory(kind_ec);
    if (!name.empty() && name[0] == '.') {
      // Skipping the entry alone isn't enough: without this call the next increment would enter
      // the hidden folder.
      if (dir) it.disable_recursion_pending();
      continue;
    }
    if (dir) {
      // A flat search uses the same iterator and merely declines to enter subfolders.
      if (!recursive) it.disable_recursion_pending();
      continue;
    }
    if (link || !entry.is_regular_file(kind_ec)) continue;
    const std::string text = entry.path().string();
    if (!text::is_valid_utf8(text)) continue;
    const auto kind = imaging::file_kind(text);
    // The search starts from photos, so a memo with no raster or raw photo to lead to it isn't
    // found.
    if (kind != imaging::FileKind::Raster && kind != imaging::FileKind::Raw) continue;
    if (auto memo = processing::transfer::find_voice_memo(entry.path())) memos.push_back(memo->string());
  }
  sort_unique(memos);
  return memos;
}

SweepResult run_sweep(const std::vector<std::string>& memos, const SessionsSource& sessions, db::DbPool& pool,
                      AppHandle& app, const std::atomic<bool>& cancel, std::chrono::steady_clock::time_point start) {
  SweepResult r;
  r.total = static_cast<std::int64_t>(memos.size());
  std::size_t position = 1;
  for (const std::string& path : memos) {
    if (cancel) {
      r.cancelled = true;
      break;
    }
    // Three outcomes: an error, an empty value when the stored transcript still fits, or the
    // status of a run. TRY returns from this lambda only, so one bad memo doesn't end the sweep.
    const auto one = [&]() -> Result<std::optional<std::string>> {
      const MemoStamp stamp = TRY(memo_file_stamp(path));
      const bool needs =
          TRY(pool.write([&](db::Connection& c) { return needs_transcription(c, path, stamp.mtime_ms); }));
      if (!needs) return std::optional<std::string>{};
      TRY(pool.write([&](db::Connection& c) { return mark_pending(c, path, stamp.mtime_ms, stamp.size); }));
      return std::optional<std::string>(TRY(run_transcription(sessions, pool, path)));
    };
    auto outcome = one();
    if (!outcome) {
      const std::string text = outcome.error().message();
      logging::warn(kTarget, "memo sweep: {}: {}", path, text);
      // The memo's row, if the run reached it, now says why.
      emit_transcribed(app, pool, path);
      r.failed += 1;
      // Such an error stops the sweep rather than repeating for each remaining memo. If the third
      // of ten memos ends this way after two unchanged ones, the result has total 10, already 2,
      // failed 1 and cancelled set, while the progress event reports 10 of 10.
      if (text.starts_with("unavailable")) {
        emit_progress(app, memos.size(), memos.size());
        r.cancelled = true;
        break;
      }
    } else if (!*outcome) {
      // Nothing was transcribed, so no memo event is sent, but the progress below still advances.
      r.already += 1;
    } else {
      emit_transcribed(app, pool, path);
      // A run can succeed as a call and still report a poor status: whatever is neither "done" nor
      // "no_speech" counts as failed.
      const std::string& status = **outcome;
      (status == "done" ? r.transcribed : status == "no_speech" ? r.no_speech : r.failed) += 1;
    }
    emit_progress(app, position, memos.size());
    position += 1;
  }
  r.elapsed_ms = ms_since(start);
  return r;
}

void register_memo_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_MEMOS_COMMANDS); }

}  // namespace tvl::features::memos
