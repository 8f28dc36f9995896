/*
 * Takes a voice memo from its file to a stored outcome, and answers whether the speech models can
 * be used at all. Both paths go through the callable from engine_sessions, which asks the
 * registered engine for its sessions and notes the load result in the face engine's status table.
 * run_transcription receives that callable as a parameter, so it does not depend on where the
 * sessions come from. Its exits pass through one local lambda that writes the row before a status
 * or error is answered.
 */
#include "features/memos/runner.h"

#include <cmath>

#include "audio/wav.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "features/memos/store.h"

#if TVL_HAVE_FACE_ENGINE
#include "face/engine_status.h"
#include "face/local/local_engine.h"
#include "speech/whisper_onnx.h"
#endif

namespace tvl::features::memos {

#if TVL_HAVE_FACE_ENGINE
namespace {

constexpr std::string_view kEncoderRole = "speech encoder";
constexpr std::string_view kDecoderRole = "speech decoder";

// The face engine's table follows the speech models' load: both loaded, or
// the one a failure names (the decoder, whose documents lie beside it, when
// it names neither) refused with it.
void note_speech_load(const StateRegistry& state, const face::local::loader::LocalEngine& engine,
                      const Status& outcome) {
  auto* status = face::EngineStatus::state(state);
  if (status == nullptr) return;
  if (outcome) {
    for (auto role : {kEncoderRole, kDecoderRole}) status->role_state(role, face::ModelState::Loaded, "");
    return;
  }
  const std::string why = outcome.error().full();
  // A text starting with "unavailable" leaves the table as it was. engine_status reads the same
  // prefix as missing models rather than damaged ones, so the wording of these errors is part of
  // the logic.
  if (why.starts_with("unavailable")) return;
  const auto files = face::local::loader::find_speech_files(engine.searched_folders());
  const bool encoder = files && why.find(files->encoder.filename().string()) != std::string::npos;
  status->role_state(encoder ? kEncoderRole : kDecoderRole, face::ModelState::Refused, why);
}

}  // namespace
#endif

SessionsSource engine_sessions(const StateRegistry& state) {
  // The callable keeps a reference to the registry, so the registry must outlive it.
  return [&state]() -> Result<std::shared_ptr<speech::whisper::SpeechSessions>> {
#if TVL_HAVE_FACE_ENGINE
    auto* engine = face::local::loader::LocalEngine::state(state);
    if (engine == nullptr) return Error("unavailable: local engine not loaded");
    // The inner lambda catches the early return of TRY in opened. Without it a failed load would
    // leave the outer callable before note_speech_load could record it.
    auto opened = [&]() -> Result<std::shared_ptr<speech::whisper::OnnxSpeechSessions>> {
      auto sessions = TRY(engine->whisper_sessions());
      return speech::whisper::OnnxSpeechSessions::open(std::move(sessions));
    }();
    note_speech_load(state, *engine, opened ? Status{} : Status(opened.error()));
    return std::shared_ptr<speech::whisper::SpeechSessions>(TRY(std::move(opened)));
#else
    (void)state;
    return Error("unavailable: local engine not loaded");
#endif
  };
}

EngineStatus engine_status(const StateRegistry& state) {
#if TVL_HAVE_FACE_ENGINE
  auto* engine = face::local::loader::LocalEngine::state(state);
  if (engine == nullptr) return {false, "engine_missing", std::nullopt};
  if (!engine->whisper_models_present()) {
    return {false, "models_missing", face::local::loader::speech_missing_text(engine->searched_folders())};
  }
  // Found is not enough: a damaged file is only seen when it is loaded. The
  // sessions built here are the ones the next transcription uses.
  auto sessions = engine_sessions(state)();
  if (!sessions) {
    const std::string why = sessions.error().full();
    if (why.starts_with("unavailable")) {
      return {false, "models_missing", face::local::loader::speech_missing_text(engine->searched_folders())};
    }
    return {false, "models_unusable", why};
  }
  return {true, "ok", std::nullopt};
#else
  (void)state;
  return {false, "engine_missing", std::nullopt};
#endif
}

Result<std::string> run_transcription(const SessionsSource& source, db::DbPool& pool, const std::string& memo_path) {
  const RunContext run{std::chrono::steady_clock::now(), &pool, memo_path};
  // Storing comes first: when the row update fails, its error is answered instead of the status.
  const auto record = [&](const Outcome& outcome) -> Result<std::string> {
    TRY(store_outcome(run, outcome));
    return outcome.status;
  };

  auto sessions = source();
  if (!sessions) {
    // The run cannot start: the memo is not left waiting, and the caller
    // still learns why.
    TRY(record({"failed", std::nullopt, std::nullopt, std::nullopt, false, sessions.error().full()}));
    return std::move(sessions).error();
  }

  auto audio = audio::wav::read_mono_16k(memo_path);
  if (!audio) return record({"failed", std::nullopt, std::nullopt, std::nullopt, false, audio.error().full()});
  const auto duration = static_cast<std::int64_t>(audio->duration_ms);

  float sum = 0.0f;
  for (float s : audio->samples) sum += s * s;
  // The divisor is at least 1, so a memo without samples gets a level of 0 instead of a division
  // by zero and ends as "no_speech". A steady amplitude of 0.00005 gives 0.00005, below the 0.0001
  // limit.
  const float rms = std::sqrt(sum / static_cast<float>(std::max<std::size_t>(audio->samples.size(), 1)));
  if (audio->duration_ms < kMinSpeechMs || rms < kMinRms) {
    // The model has not run here, so the probability of no speech is set to 1.0. The duration is
    // known and stored with it.
    return record({"no_speech", std::nullopt, duration, 1.0, false, std::nullopt});
  }

  auto output = speech::whisper::transcribe_samples(**sessions, audio->samples);
  if (!output) return record({"failed", std::nullopt, duration, std::nullopt, false, output.error().full()});

  std::string text = unicode::trim_white_space(output->text);
  // Both signs must agree before recognised text is discarded: a no-speech probability of 0.7 with
  // an average log probability of -1.2 is silence, while 0.7 with -0.5 stays "done". Text that is
  // empty after trimming is silence whatever the figures say.
  const bool silent = text.empty() || (output->no_speech_prob > 0.6f && output->avg_logprob < -1.0f);
  const std::string status = silent ? "no_speech" : "done";
  auto stored = record({status, silent ? std::nullopt : std::optional<std::string>(text), duration,
                        static_cast<double>(output->no_speech_prob), output->truncated, std::nullopt});
  if (stored) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.started).count();
    // The words often name people, minors among them: never at info level.
    logging::info(kTarget, "memo transcribed {} in {}ms ({})", memo_path, ms, status);
    logging::debug(kTarget, "memo transcript {}: {}", memo_path, silent ? std::string() : text);
  }
  return stored;
}

}  // namespace tvl::features::memos
