// The speech model's two sessions (encoder and decoder), built on the CPU
// provider from model files found in the engine's model folders, each behind
// its own lock. The engine keeps them in its speech-session slot once the
// first transcription has loaded them (LocalEngine::whisper_sessions).
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "face/local/named_session.h"

namespace tvl::face::local::loader {

inline constexpr std::string_view kWhisperEncoderFile = "whisper_base_en_encoder.onnx";
inline constexpr std::string_view kWhisperDecoderFile = "whisper_base_en_decoder.onnx";
inline constexpr std::string_view kWhisperEncoderName = "whisper_encoder";
inline constexpr std::string_view kWhisperDecoderName = "whisper_decoder";
inline constexpr int kSpeechIntraOpThreads = 4;
// The state of a speech model found at start: its sessions wait for the
// first voice memo.
inline constexpr std::string_view kSpeechLoadedLater = "loaded when the first voice memo is transcribed";

// The names the speech model's files go by: the program's own, then those
// of the common public exports (a merged decoder with its key-value cache
// first), then their quantized forms, which some exports ship alone. The
// first pair whose two files are found is used.
struct SpeechFileNames {
  std::string_view encoder;
  std::string_view decoder;
};
inline constexpr std::array<SpeechFileNames, 7> kSpeechFileNames{{
    {kWhisperEncoderFile, kWhisperDecoderFile},
    {"encoder_model.onnx", "decoder_model_merged.onnx"},
    {"encoder_model.onnx", "decoder_model.onnx"},
    {"encoder_model_quantized.onnx", "decoder_model_merged_quantized.onnx"},
    {"encoder_model_quantized.onnx", "decoder_model_quantized.onnx"},
    {"encoder_model_int8.onnx", "decoder_model_merged_int8.onnx"},
    {"encoder_model_int8.onnx", "decoder_model_int8.onnx"},
}};

struct SpeechFiles {
  std::filesystem::path encoder;
  std::filesystem::path decoder;
};

// Each file from the first of `folders` that holds it, as the face models
// are found; else both files of one export folder inside one of `folders`
// (NAME/onnx/ or NAME/ as a downloaded export is laid out, NAME/NAME/onnx/
// or NAME/NAME/ as a zip unpacks into a folder of its name, or a hub cache's
// models--ORG--NAME/snapshots/HASH/onnx/ or .../HASH/); nothing when no pair
// is complete.
std::optional<SpeechFiles> find_speech_files(const std::vector<std::filesystem::path>& folders);

// What is missing when find_speech_files finds nothing: the half of a pair
// found without its other half, or that nothing was found, with the folders
// looked in and the export folders found in them.
std::string speech_missing_text(const std::vector<std::filesystem::path>& folders);

struct WhisperSessions {
  std::unique_ptr<NamedSession> encoder;
  std::unique_ptr<NamedSession> decoder;
  SpeechFiles files;  // where they were read from; the model's side files lie beside the decoder
};

// A CPU session with the full graph optimisation and kSpeechIntraOpThreads
// threads; "session creation failed for {name}: ..." on failure, and the
// missing-files error when the file is not there.
Result<std::unique_ptr<NamedSession>> build_speech_session(ort::Runtime& runtime, const std::filesystem::path& model,
                                                           std::string_view name);

}  // namespace tvl::face::local::loader
