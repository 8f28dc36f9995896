// The one operation that transcribes a memo: it makes sure the speech
// sessions are there, reads the memo, screens out memos too short or too
// quiet to hold speech, runs the speech model, decides between "done",
// "no_speech" and "failed" and writes that into the memo's cache row (which
// the caller created as "pending"). An error answer ("unavailable: ...",
// "whisper load: ...") means the run could not start; the row is then
// "failed" with that text, unless the row update's own error is answered.
// Runs on a blocking worker; several may run at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/state.h"
#include "db/pool.h"
#include "speech/whisper.h"

namespace tvl::features::memos {

inline constexpr std::uint64_t kMinSpeechMs = 500;
inline constexpr float kMinRms = 1e-4f;

using SessionsSource = std::function<Result<std::shared_ptr<speech::whisper::SpeechSessions>>()>;

// The speech sessions of the registered engine: "unavailable: local engine
// not loaded" without one.
SessionsSource engine_sessions(const StateRegistry& state);

// Answers the stored status ("done", "no_speech" or "failed") or an error.
Result<std::string> run_transcription(const SessionsSource& sessions, db::DbPool& pool, const std::string& memo_path);

struct EngineStatus {
  bool available = false;
  std::string reason;                 // "ok", "engine_missing", "models_missing" or "models_unusable"
  std::optional<std::string> detail;  // why the models could not be loaded
};
// Loads the speech sessions when their files are there (slow the first
// time): blocking worker only.
EngineStatus engine_status(const StateRegistry& state);

}  // namespace tvl::features::memos
