// The voice memo reader: one RIFF/WAVE file (integer PCM of 8, 16, 24 or 32
// bits, or 32-bit IEEE float; plain or extensible format) read into mono
// float samples at 16,000 Hz. Channels are averaged; other rates go through
// a 33-tap windowed-sinc resampler. The data chunk is checked against the
// file's size before anything is allocated, and at most the first
// kMaxDecodedMs of sound (and a little more, so a longer memo is known to be
// longer) is converted. Errors carry context texts, outermost first. Pure
// apart from reading the file; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tvl::audio::wav {

inline constexpr std::uint32_t kTargetRate = 16000;
// The speech engine reads at most 120 seconds.
inline constexpr std::uint64_t kMaxDecodedMs = 120000;
// 16 kHz samples kept at most: 120 s and one more sample.
inline constexpr std::size_t kMaxOutputSamples = kMaxDecodedMs * kTargetRate / 1000 + 1;

struct WavAudio {
  std::vector<float> samples;     // mono, 16 kHz, never clamped
  std::uint64_t duration_ms = 0;  // of the whole memo at 16 kHz
  std::uint32_t sample_rate = 0;  // as declared
  std::uint16_t channels = 0;     // as declared
};

Result<WavAudio> read_mono_16k(const std::string& path);

// Mono samples at `rate` to 16 kHz (a copy at 16 kHz itself), at most
// `max_out` output samples.
std::vector<float> resample_to_16k(std::span<const float> mono, std::uint32_t rate, std::size_t max_out = SIZE_MAX);

}  // namespace tvl::audio::wav
