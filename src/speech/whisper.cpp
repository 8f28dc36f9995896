#include "speech/whisper.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/mel.h"
#include "base/unicode.h"
#include "speech/tokenizer.h"

namespace tvl::speech::whisper {
namespace {

std::string dims_text(std::span<const std::int64_t> shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", shape[i]);
  return out + "]";
}

struct RowStats {
  float max = -std::numeric_limits<float>::infinity();
  float log_sum = 0.0f;  // ln Σ exp(l − max)
  float sum = 0.0f;      // Σ exp(l − max)
};

// A value that is not a number counts as impossible, as it does for the choice.
RowStats row_stats(std::span<const float> row) {
  RowStats s;
  for (float l : row) {
    if (l > s.max) s.max = l;
  }
  for (float l : row) {
    if (!std::isnan(l)) s.sum += std::exp(l - s.max);
  }
  s.log_sum = std::log(s.sum);
  return s;
}

struct WindowResult {
  std::vector<std::uint32_t> output;
  double logprob = 0.0;
  float no_speech_prob = 0.0f;
};

Result<WindowResult> decode_window(SpeechSessions& sessions, const tokenizer::Tokenizer& tok, const Array& hidden) {
  const std::size_t table = tok.token_bytes.size();
  std::vector<char> barred(table, 0);
  for (std::uint32_t id : tok.special_ids) {
    if (id < table && id != tok.eot) barred[id] = 1;
  }
  std::vector<std::int64_t> tokens{tok.sot, tok.english, tok.transcribe, tok.no_timestamps};
  WindowResult result;
  std::lock_guard lock(sessions.decoder_lock());
  for (std::size_t step = 0; step < kMaxSteps; ++step) {
    const Array logits = TRY(sessions.run_decoder(tokens, hidden));
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (logits.shape.size() != 3 || logits.shape[0] != 1 || logits.shape[1] != n ||
        logits.shape[2] < static_cast<std::int64_t>(table) ||
        logits.values.size() != static_cast<std::size_t>(n * logits.shape[2])) {
      return Error(fmt::format("unexpected decoder logits shape {}", dims_text(logits.shape)));
    }
    const auto vocab = static_cast<std::size_t>(logits.shape[2]);
    if (step == 0) {
      const std::span<const float> first(logits.values.data(), vocab);
      const RowStats s = row_stats(first);
      const float l = tok.no_speech < vocab ? first[tok.no_speech] : -std::numeric_limits<float>::infinity();
      const float p = std::exp(l - s.max) / s.sum;
      result.no_speech_prob = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
    }
    const std::span<const float> last(logits.values.data() + static_cast<std::size_t>(n - 1) * vocab, vocab);
    std::optional<std::uint32_t> best;
    float best_logit = 0.0f;
    for (std::uint32_t id = 0; id < table; ++id) {
      if (barred[id]) continue;
      if (step == 0 && (id == kSpaceToken || id == tok.eot)) continue;
      const float l = last[id];
      if (std::isnan(l) || l == -std::numeric_limits<float>::infinity()) continue;
      if (!best || l > best_logit) {
        best = id;
        best_logit = l;
      }
    }
    if (!best) break;
    const RowStats s = row_stats(last);
    result.logprob += static_cast<double>(best_logit - (s.max + s.log_sum));
    if (*best == tok.eot) break;
    result.output.push_back(*best);
    tokens.push_back(*best);
    const std::size_t k = result.output.size();
    if (k >= 8 && std::equal(result.output.end() - 4, result.output.end(), result.output.end() - 8)) {
      result.output.resize(k - 4);
      break;
    }
  }
  return result;
}

}  // namespace

Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples) {
  auto loaded = tokenizer::tokenizer();
  if (!loaded) return Error("whisper vocab: " + loaded.error().message());
  return transcribe_samples(sessions, samples, **loaded);
}

Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples,
                                         const tokenizer::Tokenizer& tok) {
  const std::size_t total = (samples.size() + kWindowSamples - 1) / kWindowSamples;
  const std::size_t windows = std::min(std::max<std::size_t>(total, 1), kMaxWindows);
  WhisperOutput out;
  out.truncated = total > kMaxWindows;
  out.windows = windows;
  std::vector<std::string> texts;
  std::size_t token_total = 0;
  double logprob_total = 0.0;
  for (std::size_t k = 0; k < windows; ++k) {
    const std::size_t from = std::min(samples.size(), k * kWindowSamples);
    const std::size_t to = std::min(samples.size(), (k + 1) * kWindowSamples);
    Array features{{1, static_cast<std::int64_t>(audio::mel::kBands), static_cast<std::int64_t>(audio::mel::kFrames)},
                   audio::mel::log_mel_spectrogram(samples.subspan(from, to - from))};
    Array hidden;
    {
      std::lock_guard lock(sessions.encoder_lock());
      hidden = TRY(sessions.run_encoder(features));
    }
    if (hidden.shape != std::vector<std::int64_t>{1, kHiddenFrames, kHiddenWidth} ||
        hidden.values.size() != static_cast<std::size_t>(kHiddenFrames * kHiddenWidth)) {
      return Error(fmt::format("unexpected encoder output shape {}", dims_text(hidden.shape)));
    }
    const WindowResult window = TRY(decode_window(sessions, tok, hidden));
    if (k == 0) out.no_speech_prob = window.no_speech_prob;
    std::string text = unicode::trim_white_space(tok.decode(window.output));
    if (!text.empty()) texts.push_back(std::move(text));
    token_total += window.output.size();
    logprob_total += window.logprob;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) out.text += (i ? " " : "") + texts[i];
  out.avg_logprob = token_total == 0 ? -std::numeric_limits<float>::infinity()
                                     : static_cast<float>(logprob_total / static_cast<double>(token_total));
  return out;
}

}  // namespace tvl::speech::whisper
