// The speech model's two sessions (encoder and decoder), built on the CPU
// provider from the model files in the engine's models folder, each behind
// its own lock. The engine keeps them in its speech-session slot once the
// first transcription has loaded them (LocalEngine::whisper_sessions).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "face/local/named_session.h"

namespace tvl::face::local::loader {

inline constexpr std::string_view kWhisperEncoderFile = "whisper_base_en_encoder.onnx";
inline constexpr std::string_view kWhisperDecoderFile = "whisper_base_en_decoder.onnx";
inline constexpr std::string_view kWhisperEncoderName = "whisper_encoder";
inline constexpr std::string_view kWhisperDecoderName = "whisper_decoder";
inline constexpr int kSpeechIntraOpThreads = 4;

struct WhisperSessions {
  std::unique_ptr<NamedSession> encoder;
  std::unique_ptr<NamedSession> decoder;
};

// A CPU session with the full graph optimisation and kSpeechIntraOpThreads
// threads; "session creation failed for {name}: ..." on failure, and the
// missing-files error when the file is not there.
Result<std::unique_ptr<NamedSession>> build_speech_session(ort::Runtime& runtime, const std::filesystem::path& model,
                                                           std::string_view name);

}  // namespace tvl::face::local::loader
