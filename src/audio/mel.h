// The log-mel front end of the speech model: one 30-second window of 16 kHz
// mono samples becomes 80 log-compressed mel bands by 3000 frames of 10 ms
// (n_fft 400, hop 160, periodic Hann window, reflect padding, Slaney mel
// filters with area normalisation, a floor 8 below the window's peak). The
// filter table is built once per process and then shared read-only; a
// spectrogram has no other state, so any number may run at once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tvl::audio::mel {

inline constexpr std::size_t kWindowSamples = 480000;
inline constexpr std::size_t kFft = 400;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kBins = kFft / 2 + 1;  // 201
inline constexpr std::size_t kBands = 80;
inline constexpr std::size_t kFrames = 3000;

// 80 x 201 weights, row m holding filter m; built on first use.
const std::vector<float>& mel_filters();

// 80 x 3000 values, band-major (band m, frame t at m * 3000 + t). Samples
// beyond kWindowSamples are ignored; a shorter window is padded with zeros.
std::vector<float> log_mel_spectrogram(std::span<const float> samples);

}  // namespace tvl::audio::mel
