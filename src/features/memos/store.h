// The transcript cache: one row per voice memo in photo_memo_transcripts,
// keyed by the memo's path. It says whether a memo must be transcribed
// again (file time or model changed, or the last run failed or never
// ended), stores each run's outcome and the user's decisions on the hits,
// and assembles the memo record the commands answer: the row, the roster
// bound to the memo's folder and the hits derived from the transcript on
// every read. Statements run on the pool's read-write connection, one
// statement group per hold of its lock; roster reads take their own turns.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "contract/features/memos/records.h"
#include "db/pool.h"
#include "features/rosters/roster_records.h"
#include "speech/mentions.h"

namespace tvl::features::memos {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::memo";
inline constexpr std::string_view MEMO_MODEL_ID = "whisper_base_en_int8_v1";

struct MemoStamp {
  std::int64_t mtime_ms = 0;
  std::uint64_t size = 0;
};

struct TranscriptRow {
  std::string memo_path;
  std::int64_t memo_mtime_ms = 0;
  std::string model_id;
  std::string status;
  std::optional<std::string> transcript;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> no_speech_prob;
  bool truncated = false;
  std::vector<std::string> dismissed;
  std::vector<std::string> confirmed;
  std::optional<std::string> error;
  std::optional<std::int64_t> elapsed_ms;
  std::string updated_at;
};

struct FolderRoster {
  std::optional<std::int64_t> roster_id;
  std::optional<std::int64_t> roster_version_id;
  std::vector<db::roster::RosterRow> rows;
  std::optional<std::string> home_team;
};

struct MemoHit {
  speech::mentions::ResolvedHit hit;
  std::string state;  // "pending", "dismissed" or "confirmed"
};

struct MemoTranscript {
  TranscriptRow row;
  std::optional<std::int64_t> roster_id;
  std::optional<std::int64_t> roster_version_id;
  std::vector<MemoHit> hits;
  std::size_t pending_hits = 0;
};

// What a run's outcome is written under.
struct RunContext {
  std::chrono::steady_clock::time_point started;
  db::DbPool* pool = nullptr;
  std::string memo_path;
};

struct Outcome {
  std::string status;
  std::optional<std::string> transcript;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> no_speech_prob;
  bool truncated = false;
  std::optional<std::string> error;
};

// "stat {path}: {error}" when the file cannot be examined.
Result<MemoStamp> memo_file_stamp(const std::string& path);
Result<bool> needs_transcription(db::Connection& c, const std::string& path, std::int64_t mtime_ms);
// The run about to start; the last transcript stays until a new outcome
// replaces it.
Status mark_pending(db::Connection& c, const std::string& path, std::int64_t mtime_ms, std::uint64_t size);
// Takes the writer lock itself; a missing row changes nothing. A "failed"
// outcome keeps the transcript (and what goes with it) of the last run that
// produced one.
Status store_outcome(const RunContext& run, const Outcome& outcome);
// At start, before any run: the memos an earlier process left "pending"
// never finished; they become "failed" with kInterruptedText, their last
// transcript kept. Answers how many.
inline constexpr std::string_view kInterruptedText = "the transcription was interrupted when the program stopped";
Result<std::int64_t> fail_interrupted_transcriptions(db::Connection& c);
Result<std::optional<TranscriptRow>> read_transcript_row(db::Connection& c, const std::string& path);
// The columns read_transcript_row selects, and its mapping of one row.
extern const char* const kRowColumns;
Result<TranscriptRow> row_from(const db::Row& r);
Status write_decisions(db::Connection& c, const std::string& path, const std::vector<std::string>& dismissed,
                       const std::vector<std::string>& confirmed);
FolderRoster roster_for_folder(db::DbPool& pool, const std::string& folder);
std::vector<MemoHit> hits_for_row(const TranscriptRow& row, const FolderRoster& roster);
std::size_t pending_count(const std::vector<MemoHit>& hits);
// The path without its last component ("" when it has none).
std::string parent_folder(const std::string& path);
Result<std::optional<MemoTranscript>> load_transcript(db::DbPool& pool, const std::string& path);
void emit_transcribed(AppHandle& app, db::DbPool& pool, const std::string& path);

MemoHitAnswer answer_of(const MemoHit& hit);
MemoTranscriptAnswer answer_of(const MemoTranscript& memo);

}  // namespace tvl::features::memos
