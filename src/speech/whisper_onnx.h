// The speech sessions of the inference engine seen through the decoder
// loop's interface: inputs bound by name, outputs picked by name. A decoder
// with past_key_values.* inputs (a merged export) is run with its key-value
// cache: each call feeds only the ids it has not seen, and its present.*
// outputs become the next call's past. The model's documents beside the
// decoder (config.json, generation_config.json, tokenizer.json, or in the
// folder above) are read once per set of sessions. One object per
// transcription; its calls are made under the decoder's lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "face/local/speech_sessions.h"
#include "speech/model_layout.h"
#include "speech/whisper.h"

namespace tvl::speech::whisper {

class OnnxSpeechSessions final : public SpeechSessions {
 public:
  // Errors: "whisper model: " and what is wrong with the model's documents.
  static Result<std::shared_ptr<OnnxSpeechSessions>> open(
      std::shared_ptr<face::local::loader::WhisperSessions> sessions);

  Result<Array> run_encoder(const Array& features) override;
  Result<Array> run_decoder(std::span<const std::int64_t> ids, const Array& hidden) override;
  void new_window() override;
  const SpeechModel* model() const override { return model_.get(); }
  std::mutex& encoder_lock() override { return sessions_->encoder->mutex(); }
  std::mutex& decoder_lock() override { return sessions_->decoder->mutex(); }

  OnnxSpeechSessions(std::shared_ptr<face::local::loader::WhisperSessions> sessions,
                     std::shared_ptr<const SpeechModel> model)
      : sessions_(std::move(sessions)), model_(std::move(model)) {}

 private:
  std::shared_ptr<face::local::loader::WhisperSessions> sessions_;
  std::shared_ptr<const SpeechModel> model_;  // shared by every transcription of these sessions
  // The cache of a decoder with past inputs: the ids it holds and each past
  // input's value, by input name.
  std::vector<std::int64_t> cached_ids_;
  std::map<std::string, face::ort::Tensor> past_;
};

}  // namespace tvl::speech::whisper
