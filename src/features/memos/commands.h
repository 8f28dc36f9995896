// The memo commands: memo_transcribe (one memo, from the cache unless it
// changed, failed or is forced), memo_transcribe_folder and
// memo_transcribe_cancel (one sweep at a time in the process, stopped after
// the memo in hand), memo_transcript_get, memo_transcript_get_batch,
// memo_hit_set_state and memo_engine_status. Transcriptions run on blocking
// workers; "memo-transcribed" follows every run and decision, and
// "memo-transcribe-progress" every memo of a sweep.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/dispatch.h"
#include "contract/features/memos/records.h"
#include "features/memos/runner.h"

namespace tvl::features::memos {

// The memos beside the photos of a folder (or of the given photos), sorted,
// each once.
std::vector<std::string> memos_of_folder(const std::string& folder, bool recursive);
std::vector<std::string> memos_of_photos(const std::vector<std::string>& photos);

// One memo after the other; stops before the next memo when `cancel` is set
// or a run answers "unavailable...".
SweepResult run_sweep(const std::vector<std::string>& memos, const SessionsSource& sessions, db::DbPool& pool,
                      AppHandle& app, const std::atomic<bool>& cancel, std::chrono::steady_clock::time_point start);

void register_memo_commands(CommandTable& table);

}  // namespace tvl::features::memos
