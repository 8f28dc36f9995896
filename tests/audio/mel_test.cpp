#include "audio/mel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace {

namespace mel = tvl::audio::mel;

TEST(MelFront, FilterBankFigures) {
  const auto& w = mel::mel_filters();
  ASSERT_EQ(w.size(), 16080u);
  const auto at = [&](std::size_t m, std::size_t k) { return w[m * mel::kBins + k]; };
  // Filter 0: only bin 1 (40 Hz) inside its triangle.
  EXPECT_NEAR(at(0, 1), 0.024863f, 1e-6f);
  for (std::size_t k = 0; k < mel::kBins; ++k) {
    if (k != 1) {
      EXPECT_EQ(at(0, k), 0.0f) << k;
    }
  }
  for (std::size_t m = 0; m < mel::kBands; ++m) {
    EXPECT_EQ(at(m, 0), 0.0f) << m;
    EXPECT_EQ(at(m, 200), 0.0f) << m;
  }
  for (std::size_t k = 0; k < mel::kBins; ++k) {
    EXPECT_EQ(at(79, k) != 0.0f, k >= 186 && k <= 199) << k;
  }
  // The same table for every caller, built once.
  EXPECT_EQ(&mel::mel_filters(), &w);
}

TEST(MelFront, SilenceShortWindowsAndTheFloor) {
  const auto silent = mel::log_mel_spectrogram(std::vector<float>(mel::kWindowSamples, 0.0f));
  ASSERT_EQ(silent.size(), 240000u);
  for (float v : silent) ASSERT_FLOAT_EQ(v, -1.5f);
  EXPECT_EQ(mel::log_mel_spectrogram({}), silent);

  // One second of a 440 Hz tone, then silence: the floor is 8 below the peak.
  std::vector<float> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 16000.0f);
  }
  const auto out = mel::log_mel_spectrogram(tone);
  const float top = *std::max_element(out.begin(), out.end());
  const float bottom = *std::min_element(out.begin(), out.end());
  EXPECT_FLOAT_EQ(bottom, top - 2.0f);
  // The band holding 440 Hz is loud in the first second and at the floor after it.
  std::size_t loudest = 0;
  for (std::size_t m = 0; m < mel::kBands; ++m) {
    if (out[m * mel::kFrames + 50] > out[loudest * mel::kFrames + 50]) loudest = m;
  }
  EXPECT_GT(out[loudest * mel::kFrames + 50], bottom + 1.0f);
  EXPECT_FLOAT_EQ(out[loudest * mel::kFrames + 2000], bottom);
  // Samples beyond the window do not count.
  std::vector<float> longer(mel::kWindowSamples + 100, 0.0f);
  std::copy(tone.begin(), tone.end(), longer.begin());
  longer.back() = 1.0f;
  EXPECT_EQ(mel::log_mel_spectrogram(longer), out);

  // Concurrent windows agree with each other.
  std::vector<float> a, b;
  std::thread t1([&] { a = mel::log_mel_spectrogram(tone); });
  std::thread t2([&] { b = mel::log_mel_spectrogram(tone); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, out);
  EXPECT_EQ(b, out);
}

}  // namespace
