/*
 * Runs the speech model window by window: samples become a spectrogram, the encoder turns that
 * into hidden states, and decode_window turns those into token ids, which are decoded, trimmed and
 * joined. The shorter transcribe_samples overloads settle the tokenizer and layout, then hand over
 * to the last one. Within a window one token list carries the state: the prompt, then the chosen
 * ids, passed whole to each decoder call. The encoder lock is released before the decoder lock is
 * taken, and an error from either session ends the transcription without partial text.
 */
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

// For a logit l, exp(l − max) / sum is its softmax probability and l − (max + log_sum) the
// logarithm of it; decode_window uses both forms.
struct RowStats {
  float max = -std::numeric_limits<float>::infinity();
  float log_sum = 0.0f;  // ln Σ exp(l − max)
  float sum = 0.0f;      // Σ exp(l − max)
};

// A value that is not a number counts as impossible, as it does for the choice.
RowStats row_stats(std::span<const float> row) {
  // Taking the maximum off first keeps exp from overflowing on large logits. Logits 2, 1, 0 give
  // sum 1 + 0.368 + 0.135 = 1.503 and log_sum 0.408.
  RowStats s;
  for (float l : row) {
    // A comparison with NaN is false, so a NaN never becomes the maximum.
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

// The best id of `row` among `ids` (all when empty) that is allowed: not
// barred, a number, not minus infinity.
template <typename Allowed>
std::optional<std::uint32_t> best_of(std::span<const float> row, std::uint32_t table, Allowed allowed,
                                     float* best_logit) {
  std::optional<std::uint32_t> best;
  for (std::uint32_t id = 0; id < table && id < row.size(); ++id) {
    if (!allowed(id)) continue;
    const float l = row[id];
    if (std::isnan(l) || l == -std::numeric_limits<float>::infinity()) continue;
    // Strictly greater, so the lowest id wins a tie.
    if (!best || l > *best_logit) {
      best = id;
      *best_logit = l;
    }
  }
  return best;
}

Result<WindowResult> decode_window(SpeechSessions& sessions, const tokenizer::Tokenizer& tok, const ModelLayout& layout,
                                   const Array& hidden) {
  const auto table = static_cast<std::uint32_t>(tok.token_bytes.size());
  std::vector<char> barred(table, 0);
  for (std::uint32_t id : tok.special_ids) {
    // End-of-text stays open, as choosing it is how a window ends.
    if (id < table && id != tok.eot) barred[id] = 1;
  }
  std::vector<std::int64_t> tokens;
  WindowResult result;
  bool first_call = true;
  std::vector<float> last_row;
  // One decoder call over `tokens`: the last position's logits.
  const auto step_logits = [&]() -> Status {
    const Array logits = TRY(sessions.run_decoder(tokens, hidden));
    const auto n = static_cast<std::int64_t>(tokens.size());
    // n positions went in and m came back. The first call must answer all of them, because row 0
    // is read below; with n = 5 a later answer may be [1, 1, vocab] or [1, 5, vocab].
    const std::int64_t m = logits.shape.size() == 3 ? logits.shape[1] : 0;
    if (logits.shape.size() != 3 || logits.shape[0] != 1 || m < 1 || m > n || (first_call && m != n) ||
        logits.shape[2] < static_cast<std::int64_t>(table) ||
        logits.values.size() != static_cast<std::size_t>(m * logits.shape[2])) {
      return Error(fmt::format("unexpected decoder logits shape {}", dims_text(logits.shape)));
    }
    const auto vocab = static_cast<std::size_t>(logits.shape[2]);
    if (first_call) {
      const std::span<const float> first(logits.values.data(), vocab);
      const RowStats s = row_stats(first);
      // Read at the first position, not the last. An id outside the row counts as minus infinity,
      // which makes its probability 0.
      const float l = tok.no_speech < vocab ? first[tok.no_speech] : -std::numeric_limits<float>::infinity();
      const float p = std::exp(l - s.max) / s.sum;
      result.no_speech_prob = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
      first_call = false;
    }
    last_row.assign(logits.values.end() - static_cast<std::ptrdiff_t>(vocab), logits.values.end());
    return {};
  };

  std::lock_guard lock(sessions.decoder_lock());
  sessions.new_window();
  for (const auto& slot : layout.prompt) {
    if (slot) {
      tokens.push_back(*slot);
      continue;
    }
    // An open slot is filled by running the prompt up to it; later slots then follow the chosen
    // language. The binary search needs layout.languages in ascending order.
    TRY(step_logits());
    float logit = 0.0f;
    const auto language = best_of(
        last_row, table,
        [&](std::uint32_t id) { return std::binary_search(layout.languages.begin(), layout.languages.end(), id); },
        &logit);
    if (!language) return Error("the decoder gave no language");
    tokens.push_back(*language);
  }
  for (std::size_t step = 0; step < layout.max_steps; ++step) {
    TRY(step_logits());
    float best_logit = 0.0f;
    const auto best = best_of(
        last_row, table,
        [&](std::uint32_t id) { return !barred[id] && !(step == 0 && (id == kSpaceToken || id == tok.eot)); },
        &best_logit);
    if (!best) break;
    const RowStats s = row_stats(last_row);
    // Logarithm of the choice's probability over the whole row, barred ids included: for logits 2,
    // 1, 0 with the first chosen, 2 − (2 + 0.408) = −0.408, a probability of about 0.665.
    result.logprob += static_cast<double>(best_logit - (s.max + s.log_sum));
    if (*best == tok.eot) break;
    result.output.push_back(*best);
    tokens.push_back(*best);
    const std::size_t k = result.output.size();
    // Ids 7 8 9 10 7 8 9 10 are cut to the first four and the window ends; k >= 8 keeps end() - 8
    // inside output.
    if (k >= 8 && std::equal(result.output.end() - 4, result.output.end(), result.output.end() - 8)) {
      result.output.resize(k - 4);
      break;
    }
  }
  return result;
}

}  // namespace

Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples) {
  const SpeechModel* model = sessions.model();
  if (model != nullptr && model->own_tokenizer)
    return transcribe_samples(sessions, samples, *model->own_tokenizer, model->layout);
  auto loaded = tokenizer::tokenizer();
  if (!loaded) return Error("whisper vocab: " + loaded.error().message());
  if (model != nullptr) return transcribe_samples(sessions, samples, **loaded, model->layout);
  return transcribe_samples(sessions, samples, **loaded);
}

Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples,
                                         const tokenizer::Tokenizer& tok) {
  return transcribe_samples(sessions, samples, tok, default_layout(tok));
}

Result<WhisperOutput> transcribe_samples(SpeechSessions& sessions, std::span<const float> samples,
                                         const tokenizer::Tokenizer& tok, const ModelLayout& layout) {
  // Rounds up: 480000 samples make 1 window, 480001 make 2. No samples give 0, raised to 1, so the
  // encoder still runs once; 2000000 give 5, cut to 4 with truncated set.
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
    // width_ok also holds the rank test, so it comes before the other reads of shape; a
    // layout.hidden_width of 0 accepts any width up to the maximum.
    const bool width_ok = hidden.shape.size() == 3 && hidden.shape[2] > 0 && hidden.shape[2] <= kMaxHiddenWidth &&
                          (layout.hidden_width == 0 || hidden.shape[2] == layout.hidden_width);
    if (!width_ok || hidden.shape[0] != 1 || hidden.shape[1] != kHiddenFrames ||
        hidden.values.size() != static_cast<std::size_t>(kHiddenFrames * hidden.shape[2])) {
      return Error(fmt::format("unexpected encoder output shape {}", dims_text(hidden.shape)));
    }
    const WindowResult window = TRY(decode_window(sessions, tok, layout, hidden));
    if (k == 0) out.no_speech_prob = window.no_speech_prob;
    std::string text = unicode::trim_white_space(tok.decode(window.output));
    if (!text.empty()) texts.push_back(std::move(text));
    token_total += window.output.size();
    logprob_total += window.logprob;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) out.text += (i ? " " : "") + texts[i];
  // Averaged over tokens, not windows: −3 over 10 tokens and −9 over 20 give −12 / 30 = −0.4.
  out.avg_logprob = token_total == 0 ? -std::numeric_limits<float>::infinity()
                                     : static_cast<float>(logprob_total / static_cast<double>(token_total));
  return out;
}

}  // namespace tvl::speech::whisper
