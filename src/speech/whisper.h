// Speech to text with a Whisper-style encoder and decoder: the samples are
// cut into at most four 30-second windows; each window's log-mel picture
// goes through the encoder once and the decoder greedily, token by token,
// from the model's prompt (the language detected first where the prompt
// leaves it open), for at most 224 steps. A window ends at end-of-text, when
// its last four tokens repeat the four before them, or after its last step.
// The sessions are behind an interface so the loop runs on fakes in tests;
// the encoder and the decoder each have their own lock, the decoder's held
// for a whole window.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "speech/model_layout.h"
#include "speech/tokenizer.h"

namespace tvl::speech::whisper {

inline constexpr std::size_t kWindowSamples = 480000;
inline constexpr std::size_t kMaxWindows = 4;
inline constexpr std::int64_t kHiddenFrames = 1500;
inline constexpr std::uint32_t kSpaceToken = 220;

struct Array {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// The two sessions of the speech model. Errors come with their context
// already ("whisper encoder run: ...", "extracting last_hidden_state: ...",
// "whisper decoder run: ...", "extracting logits: ...").
class SpeechSessions {
 public:
  virtual ~SpeechSessions() = default;
  // "input_features" [1, 80, 3000] → "last_hidden_state".
  virtual Result<Array> run_encoder(const Array& features) = 0;
  // "input_ids" [1, n] and "encoder_hidden_states" → "logits" [1, m, vocab]
  // for the last m of the n positions: all of them on a window's first call,
  // at least the last one after (a decoder with a key-value cache feeds only
  // the ids it has not seen).
  virtual Result<Array> run_decoder(std::span<const std::int64_t> ids, const Array& hidden) = 0;
  // Before a window's first decoder call: what was cached is for other audio.
  virtual void new_window() {}
  // The model's own tokenizer and start, or none for the built-in ones.
  virtual const SpeechModel* model() const { return nullptr; }
  // Held by the caller around run_encoder, and around a whole window's
  // run_decoder calls: the sessions' own locks (each a bare lock for that
  // reason, see NamedSession).
  virtual std::mutex& encoder_lock() = 0;
  virtual std::mutex& decoder_lock() = 0;
};

struct WhisperOutput {
  std::string text;  // kept window texts joined by one space
  std::uint64_t windows = 0;
  float no_speech_prob = 0.0f;  // first window's first step
  float avg_logprob = 0.0f;     // minus infinity when no token was kept
  bool truncated = false;       // longer than four windows
};

// With the sessions' model, else the process-wide tokenizer ("whisper
// vocab: ..." when it failed) and the program's prompt.
Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples);
// With a given tokenizer and the program's prompt, for models of another table.
Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples,
                                         const tokenizer::Tokenizer& tok);
Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples,
                                         const tokenizer::Tokenizer& tok, const ModelLayout& layout);

}  // namespace tvl::speech::whisper
