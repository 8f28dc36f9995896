/*
 * Builds a table of triangular mel filters once, then turns samples into log-mel frames by
 * padding, windowing, a real FFT and a weighted sum of the power spectrum per band. mel_to_hz
 * places the filter edges, and bank keeps the weights together with the span of bins each filter
 * touches. The final scaling needs the peak of the whole window, so it runs after the last frame.
 */
#include "audio/mel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace tvl::audio::mel {
namespace {

// Where each filter is non-zero, so a frame's sums skip the zero weights
// (adding a zero product leaves a sum of non-negative terms unchanged).
struct FilterSpan {
  std::size_t first = 0;
  std::size_t last = 0;  // exclusive
};

struct FilterBank {
  std::vector<float> weights;
  std::vector<FilterSpan> spans;
};

// Linear up to 1000 Hz, which is mel 15, and exponential above it: mel 42 lies 27 steps higher and
// gives 6400 Hz.
double mel_to_hz(double mel) {
  constexpr double f_sp = 200.0 / 3.0;
  const double min_log_mel = 1000.0 / f_sp;
  const double logstep = std::log(6.4) / 27.0;
  if (mel < min_log_mel) return mel * f_sp;
  return 1000.0 * std::exp((mel - min_log_mel) * logstep);
}

const FilterBank& bank() {
  static const FilterBank built = [] {
    constexpr double f_sp = 200.0 / 3.0;
    const double min_log_mel = 1000.0 / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    // The mel value of 8000 Hz, half the 16 kHz sample rate, about 45.25. The 82 edges divide it
    // into 81 equal steps, and neighbouring filters share edges.
    const double mel_max = min_log_mel + std::log(8.0) / logstep;
    double hz[kBands + 2];
    for (std::size_t i = 0; i < kBands + 2; ++i) hz[i] = mel_to_hz(static_cast<double>(i) * mel_max / 81.0);
    FilterBank b;
    b.weights.assign(kBands * kBins, 0.0f);
    b.spans.resize(kBands);
    for (std::size_t m = 0; m < kBands; ++m) {
      const double lower = hz[m];
      const double centre = hz[m + 1];
      const double upper = hz[m + 2];
      const double norm = 2.0 / (upper - lower);
      // Starts inverted so that min and the last assignment find the span. Filter 0 runs from 0 to
      // about 74.5 Hz, so only bin 1 (40 Hz) has weight and its span is 1 to 2.
      FilterSpan span{kBins, 0};
      for (std::size_t k = 0; k < kBins; ++k) {
        const double f = static_cast<double>(k) * 16000.0 / 400.0;
        const double w = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
        const auto weight = static_cast<float>(w * norm);
        b.weights[m * kBins + k] = weight;
        if (weight != 0.0f) {
          span.first = std::min(span.first, k);
          span.last = k + 1;
        }
      }
      if (span.last == 0) span.first = 0;
      b.spans[m] = span;
    }
    return b;
  }();
  return built;
}

struct FftFree {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};

}  // namespace

const std::vector<float>& mel_filters() { return bank().weights; }

std::vector<float> log_mel_spectrogram(std::span<const float> samples) {
  const FilterBank& filters = bank();
  const std::size_t n = std::min(samples.size(), kWindowSamples);
  constexpr std::size_t pad = kFft / 2;
  std::vector<float> padded(kWindowSamples + 2 * pad, 0.0f);
  std::copy_n(samples.begin(), n, padded.begin() + pad);
  // Mirrors around the edge samples without repeating them: position -1 takes sample 1, position
  // 480000 takes sample 479998. The samples must already be in place.
  for (std::size_t j = 1; j <= pad; ++j) {
    padded[pad - j] = padded[pad + j];
    padded[pad + kWindowSamples - 1 + j] = padded[pad + kWindowSamples - 1 - j];
  }

  float window[kFft];
  for (std::size_t i = 0; i < kFft; ++i) {
    // Dividing by 400 rather than 399 makes the window periodic, with its peak of 1 at i = 200.
    window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 400.0f);
  }

  // The FFT state contains scratch buffers, so each call allocates its own and calls can run in
  // parallel.
  std::unique_ptr<kiss_fftr_state, FftFree> cfg(kiss_fftr_alloc(static_cast<int>(kFft), 0, nullptr, nullptr));
  std::vector<float> out(kBands * kFrames);
  float frame[kFft];
  kiss_fft_cpx spectrum[kBins];
  float power[kBins];
  float lmax = std::numeric_limits<float>::lowest();
  for (std::size_t t = 0; t < kFrames; ++t) {
    const float* src = padded.data() + t * kHop;
    for (std::size_t i = 0; i < kFft; ++i) frame[i] = src[i] * window[i];
    kiss_fftr(cfg.get(), frame, spectrum);
    for (std::size_t k = 0; k < kBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    for (std::size_t m = 0; m < kBands; ++m) {
      const FilterSpan span = filters.spans[m];
      const float* w = filters.weights.data() + m * kBins;
      float e = 0.0f;
      for (std::size_t k = span.first; k < span.last; ++k) e += w[k] * power[k];
      // The lower bound keeps log10 away from zero; a silent band becomes -10.
      const float l = std::log10(std::max(e, 1e-10f));
      out[m * kFrames + t] = l;
      lmax = std::max(lmax, l);
    }
  }
  // An all-silent window has a peak of -10 and a floor of -18, so every value ends as (-10 + 4) /
  // 4 = -1.5.
  const float floor = lmax - 8.0f;
  for (float& v : out) v = (std::max(v, floor) + 4.0f) * 0.25f;
  return out;
}

}  // namespace tvl::audio::mel
