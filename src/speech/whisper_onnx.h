// The speech sessions of the inference engine seen through the decoder
// loop's interface: inputs bound by name, outputs picked by name.
#pragma once

#include <memory>

#include "face/local/speech_sessions.h"
#include "speech/whisper.h"

namespace tvl::speech::whisper {

class OnnxSpeechSessions final : public SpeechSessions {
 public:
  explicit OnnxSpeechSessions(std::shared_ptr<face::local::loader::WhisperSessions> sessions)
      : sessions_(std::move(sessions)) {}

  Result<Array> run_encoder(const Array& features) override;
  Result<Array> run_decoder(std::span<const std::int64_t> ids, const Array& hidden) override;
  std::mutex& encoder_lock() override { return sessions_->encoder->mutex(); }
  std::mutex& decoder_lock() override { return sessions_->decoder->mutex(); }

 private:
  std::shared_ptr<face::local::loader::WhisperSessions> sessions_;
};

}  // namespace tvl::speech::whisper
