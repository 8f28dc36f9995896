#include <fmt/format.h>

#include <chrono>

#include "base/logging.h"
#include "face/local/local_engine.h"
#include "face/local/model_files.h"

namespace tvl::face::local::loader {

namespace {

std::filesystem::path first_holding(const std::vector<std::filesystem::path>& folders, std::string_view file) {
  for (const auto& folder : folders) {
    if (model_file_exists(folder / file)) return folder / file;
  }
  return {};
}

}  // namespace

std::optional<SpeechFiles> find_speech_files(const std::vector<std::filesystem::path>& folders) {
  for (const SpeechFileNames& names : kSpeechFileNames) {
    SpeechFiles files{first_holding(folders, names.encoder), first_holding(folders, names.decoder)};
    if (!files.encoder.empty() && !files.decoder.empty()) return files;
  }
  return std::nullopt;
}

bool LocalEngine::whisper_models_present() const { return find_speech_files(model_folders_).has_value(); }

Result<std::shared_ptr<WhisperSessions>> LocalEngine::whisper_sessions() {
  {
    std::shared_lock read(speech_mutex_);
    if (speech_) return speech_;
  }
  std::unique_lock write(speech_mutex_);
  if (speech_) return speech_;
  const auto found = find_speech_files(model_folders_);
  if (!found) return Error("unavailable: models");
  const auto& encoder_path = found->encoder;
  const auto& decoder_path = found->decoder;
  const auto started = std::chrono::steady_clock::now();
  auto sessions = std::make_shared<WhisperSessions>();
  sessions->files = *found;
  for (auto [path, name, slot] : {std::tuple{&encoder_path, kWhisperEncoderName, &sessions->encoder},
                                  std::tuple{&decoder_path, kWhisperDecoderName, &sessions->decoder}}) {
    auto built = build_speech_session(*runtime_, *path, name);
    // A file removed between the check and the read is still the missing model.
    if (!built && !model_file_exists(*path)) return Error("unavailable: models");
    if (!built) return Error("whisper load: " + built.error().full());
    *slot = std::move(built).value();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logging::info(kTarget, "whisper ready in {}ms: encoder={} decoder={}", ms, encoder_path.string(),
                decoder_path.string());
  speech_ = std::move(sessions);
  return speech_;
}

}  // namespace tvl::face::local::loader
