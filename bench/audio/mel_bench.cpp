// The log-mel front end on one full 30 s window of a generated memo (a
// voiced tone with noise), ms per window: the median and the slowest of the
// runs after one warm-up that also builds the filter table.
//   bench_audio_mel [runs=50]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "audio/mel.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<float> memo(tvl::audio::mel::kWindowSamples);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (std::size_t i = 0; i < memo.size(); ++i) {
    const float t = static_cast<float>(i) / 16000.0f;
    memo[i] = 0.3f * std::sin(2.0f * 3.14159265f * 180.0f * t) * (0.5f + 0.5f * std::sin(3.0f * t)) + noise(rng);
  }
  volatile float sink = tvl::audio::mel::log_mel_spectrogram(memo)[0];
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const auto out = tvl::audio::mel::log_mel_spectrogram(memo);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    sink = sink + out[out.size() / 2];
  }
  std::sort(ms.begin(), ms.end());
  std::printf("log-mel front end, 30 s window: median %.2f ms, slowest %.2f ms over %d runs (goal < 20 ms)\n",
              ms[ms.size() / 2], ms.back(), runs);
  return 0;
}
