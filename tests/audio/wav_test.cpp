/*
 * Builds small WAV files in memory, writes them to a temporary folder and checks what
 * read_mono_16k makes of them: the 16 kHz mono samples, the duration, and the rate and channel
 * count of the source file. Accepted and refused inputs are tables of cases run through one loop,
 * each case overwriting the same file. Further tests cover a recording longer than the output
 * limit and real speech converted between formats. The speech test runs espeak-ng and sox through
 * the shell, so it fails on a machine that lacks either of them.
 */
#include <gtest/gtest.h>

// The cases name only the header fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "audio/wav.h"
#include "audio/wav_writer.h"
#include "support/harness.h"

namespace {

using tvl::audio::wav::read_mono_16k;
using namespace tvl::audio_test;

// Packs floats as 32-bit little-endian data whatever the byte order of the host, because put32
// splits the value by shifts. For example 1.5f has the bits 0x3FC00000 and is written as 00 00 C0
// 3F.
std::string f32(const std::vector<float>& values) {
  std::string s;
  for (float v : values) {
    std::uint32_t u;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&u, &v, 4);
    put32(s, u);
  }
  return s;
}

// Runs each accepted format through the reader and compares the sample count, duration, source
// rate and channels, then the sample values where the case has a check.
TEST(WavReader, SampleFormatsChannelsAndRates) {
  tvl::test::TempDir dir;
  struct Case {
    const char* name;
    WavSpec fmt_of;
    std::string data;
    // Counted after mixing down and resampling to 16 kHz, so 48000 mono input samples at 48 kHz
    // are expected as 16000.
    std::size_t samples;
    // Whole milliseconds, rounded down: 7999 samples at 16 kHz last 499.94 ms and are expected as
    // 499, and three samples as 0.
    std::uint64_t duration_ms;
    // Left null where size and duration say enough; the loop tests for that before calling it.
    std::function<void(const std::vector<float>&)> check;
  };
  std::vector<std::int16_t> ramp(7999);
  // The arithmetic is unsigned and wraps below zero, and the cast to 16 bits brings the negative
  // value back: i = 0 gives -16000, and the last index, 7998, gives 15992.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 4 - 16000);
  // The first two values make one stereo frame that mixes to 0. The third has no partner, so it
  // must be dropped and not become a second output sample.
  std::vector<std::int16_t> stereo_odd{16384, -16384, 1000};
  std::string ints24;
  // The largest, the smallest and the smallest positive 24-bit value, to catch mistakes in sign
  // extension and scaling.
  for (std::int32_t v : {8388607, -8388608, 1}) {
    put16(ints24, static_cast<std::uint32_t>(v) & 0xFFFF);
    // The third byte holds the sign: -8388608 is written as 00 00 80 and 8388607 as FF FF 7F.
    ints24 += static_cast<char>((static_cast<std::uint32_t>(v) >> 16) & 0xFF);
  }
  std::string ints32;
  // Full scale is 2^31, so INT32_MIN reads as -1.0 and 2^30 as 0.5.
  for (std::int32_t v : {INT32_MIN, 1 << 30}) put32(ints32, static_cast<std::uint32_t>(v));
  std::vector<float> ones48k(48000, 1.0f);
  std::vector<std::int16_t> src8k(800);
  // Gives values from -1000 to 999, by the same unsigned wrap and cast as the ramp above. The step
  // of 37 makes neighbours differ, so an output shifted by one sample would show.
  for (std::size_t i = 0; i < src8k.size(); ++i) src8k[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);

  // Data with zero bytes needs the explicit length given to std::string, or it would end at the
  // first zero.
  const std::vector<Case> cases{
      {"16-bit mono at 16 kHz",
       {},
       pcm16(ramp),
       7999,
       499,
       [&](const auto& s) {
         // Dividing by 32768, a power of two, is exact in float, so equality can be asked for
         // without a tolerance.
         for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], ramp[i] / 32768.0f) << i;
       }},
      {"8-bit",
       {.bits = 8},
       std::string("\x80\x00\xFF", 3),
       3,
       0,
       [](const auto& s) {
         // 8-bit WAV samples are unsigned with their middle at 0x80: 0x80 gives 0, 0x00 gives
         // -128/128 and 0xFF gives 127/128.
         EXPECT_EQ(s, (std::vector<float>{0.0f, -1.0f, 0.9921875f}));
       }},
      {"stereo, odd sample dropped",
       {.channels = 2},
       pcm16(stereo_odd),
       1,
       0,
       [](const auto& s) { EXPECT_EQ(s[0], 0.0f); }},
      {"shorter than one frame", {.channels = 2}, pcm16({500}), 0, 0, nullptr},
      {"empty data chunk", {}, "", 0, 0, nullptr},
      {"24-bit",
       {.bits = 24},
       ints24,
       3,
       0,
       [](const auto& s) {
         // The divisor is 2^23 on both sides of zero, so only the negative end reaches a full 1.0.
         EXPECT_EQ(s, (std::vector<float>{8388607 / 8388608.0f, -1.0f, 1 / 8388608.0f}));
       }},
      {"32-bit extensible",
       {.tag = 0xFFFE, .bits = 32},
       ints32,
       2,
       0,
       [](const auto& s) {
         // The extensible tag with the default sub_format of 1 must be read as integers; read as
         // floats, the same bytes would give other values.
         EXPECT_EQ(s, (std::vector<float>{-1.0f, 0.5f}));
       }},
      {"f32 beyond one",
       {.tag = 3, .bits = 32},
       f32({1.5f, -2.25f}),
       2,
       0,
       [](const auto& s) {
         // Float samples pass through unclamped, even outside the range from -1 to 1.
         EXPECT_EQ(s, (std::vector<float>{1.5f, -2.25f}));
       }},
      {"unknown chunk before fmt",
       {.extra_chunk = "INFOabc"},
       pcm16({16384}),
       1,
       0,
       [](const auto& s) { EXPECT_EQ(s[0], 0.5f); }},
      {"48 kHz constant",
       {.tag = 3, .rate = 48000, .bits = 32},
       f32(ones48k),
       16000,
       1000,
       [](const auto& s) {
         // A constant input must stay constant through the resampler, first and last samples
         // included, so fading at the ends or a gain other than one fails here.
         for (std::size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(s[i], 1.0f, 1e-6f) << i;
       }},
      {"44.1 kHz", {.rate = 44100}, pcm16(std::vector<std::int16_t>(44100, 0)), 16000, 1000, nullptr},
      {"8 kHz doubles",
       {.rate = 8000},
       pcm16(src8k),
       1600,
       100,
       [&](const auto& s) {
         // Doubling the rate puts each source sample at an even output index, where it must come
         // back almost unchanged. The interpolated odd positions are not checked.
         for (std::size_t i = 0; i < src8k.size(); ++i) ASSERT_NEAR(s[2 * i], src8k[i] / 32768.0f, 1e-6f) << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "memo.wav";
    write_file(path, wav_bytes(c.fmt_of, c.data));
    auto audio = read_mono_16k(path.string());
    // A failed ASSERT here ends the whole test, while one inside a check lambda leaves only that
    // lambda and the loop goes on with the next case.
    ASSERT_TRUE(audio) << audio.error().full();
    EXPECT_EQ(audio->samples.size(), c.samples);
    EXPECT_EQ(audio->duration_ms, c.duration_ms);
    // The reported rate is that of the file, not the 16000 of the returned samples.
    EXPECT_EQ(audio->sample_rate, c.fmt_of.rate);
    EXPECT_EQ(audio->channels, c.fmt_of.channels);
    if (c.check) c.check(audio->samples);
  }
}

// Compares whole error texts, so a change of wording in the reader has to be repeated here. Header
// errors mostly carry the path, while unsupported formats and short sample data do not.
TEST(WavReader, RejectionsKeepTheirTexts) {
  tvl::test::TempDir dir;
  const auto path = (dir.path() / "memo.WAV").string();
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // The declared length is even, so it passes the check for whole 16-bit samples and the failure
  // comes from reading the data.
  std::string lying = wav_bytes({.data_len = 0x7FFFFFF0}, pcm16({1, 2, 3}));
  std::string cut = wav_bytes({}, pcm16({1, 2, 3, 4}));
  // The header still promises 8 data bytes but 5 remain: two whole samples and half of a third.
  cut.resize(cut.size() - 3);
  std::string odd_len = wav_bytes({}, std::string("\x01\x02\x03", 3));
  const std::vector<Case> cases{
      {"text file", "hello, this is not audio", "opening " + path + ": no RIFF tag found"},
      {"RIFF of another form", std::string("RIFF\x04\x00\x00\x00AVI ", 12), "opening " + path + ": no WAVE tag found"},
      {"sample rate 0", wav_bytes({.rate = 0}, pcm16({1})), "unsupported WAV: sample rate 0"},
      {"64-bit float", wav_bytes({.tag = 0xFFFE, .bits = 64, .sub_format = 3}, std::string(8, '\0')),
       "unsupported WAV: 64-bit Float"},
      {"12-bit", wav_bytes({.bits = 12}, ""), "opening " + path + ": bits per sample is not a multiple of 8"},
      {"no channels", wav_bytes({.channels = 0}, ""), "opening " + path + ": file contains zero channels"},
      {"other format tag", wav_bytes({.tag = 2}, ""),
       "opening " + path + ": the wave format of the file is not supported"},
      {"data before fmt", std::string("RIFF\x0c\x00\x00\x00WAVEdata\x00\x00\x00\x00", 20),
       "opening " + path + ": missing fmt chunk"},
      {"odd data length", odd_len, "opening " + path + ": data chunk length is not a multiple of sample size"},
      // A length far beyond the file is refused before anything is allocated.
      {"lying data length", lying, "reading 16-bit samples: Failed to read enough bytes."},
      {"file ends inside the data", cut, "reading 16-bit samples: Failed to read enough bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    auto audio = read_mono_16k(path);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().full(), c.error);
  }
  auto missing = read_mono_16k((dir.path() / "gone.wav").string());
  ASSERT_FALSE(missing);
  // message() gives only the outer step, and the cause given by the system appears in full().
  EXPECT_EQ(missing.error().message(), "opening " + (dir.path() / "gone.wav").string());
  EXPECT_NE(missing.error().full().find("No such file or directory"), std::string::npos);
}

TEST(WavReader, LongMemoDecodesOnlyWhatTheEngineReads) {
  tvl::test::TempDir dir;
  const auto path = dir.path() / "long.wav";
  // 130 s of 8-bit sound.
  write_file(path, wav_bytes({.bits = 8}, std::string(130 * 16000, '\x90')));
  auto audio = read_mono_16k(path.string());
  ASSERT_TRUE(audio) << audio.error().full();
  // The output stops at the limit, though the file holds 130 * 16000 = 2080000 samples.
  EXPECT_EQ(audio->samples.size(), tvl::audio::wav::kMaxOutputSamples);
  // The duration covers the whole file, not just the part that was decoded.
  EXPECT_EQ(audio->duration_ms, 130000u);
  // Byte 0x90 is 16 above the middle of 0x80. Finding it in the last sample shows that the buffer
  // is filled with sound up to its end and not padded with zeros.
  EXPECT_NEAR(audio->samples.back(), 16 / 128.0f, 1e-6f);
}

// The same spoken memo in every format the cameras write reads the same.
TEST(WavReader, SpokenMemoReadsAlikeInEveryFormat) {
  tvl::test::TempDir dir;
  const auto base = dir.path() / "spoken.wav";
  // espeak-ng opens the sound server even to write a file; without a runtime
  // folder of its own, the sound library leaves one in /tmp for good.
  const auto run = dir.path() / "run";
  std::filesystem::create_directory(run);
  // A runtime folder is expected to be open to its owner alone, so the permissions are set before
  // espeak-ng starts.
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  const std::string speak = "XDG_RUNTIME_DIR='" + run.string() + "' espeak-ng -w '" + base.string() +
                            "' 'number twenty three John Smith Eagles' >/dev/null 2>&1";
  ASSERT_EQ(std::system(speak.c_str()), 0);
  const auto reference_path = dir.path() / "ref.wav";
  ASSERT_EQ(std::system(("sox '" + base.string() + "' -r 16000 -b 16 -e signed-integer '" + reference_path.string() +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  auto reference = read_mono_16k(reference_path.string());
  ASSERT_TRUE(reference) << reference.error().full();
  // More than half a second of sound, so that an almost empty recording cannot make the
  // comparisons below pass.
  ASSERT_GT(reference->samples.size(), 8000u);
  struct Format {
    const char* sox_args;
    float tolerance;  // quantisation of the narrowest format
  };
  // The tolerances are two steps of the coarser format, 1/128 for 8-bit and 1/32768 for 16-bit.
  // With -c 2 and -c 3 sox copies the mono sound into each channel, so mixing down has to give the
  // reference back.
  for (const auto& f : std::vector<Format>{{"-b 8 -e unsigned-integer", 2.0f / 128},
                                           {"-b 24 -e signed-integer", 2.0f / 32768},
                                           {"-b 32 -e signed-integer", 2.0f / 32768},
                                           {"-b 32 -e floating-point", 2.0f / 32768},
                                           {"-b 16 -e signed-integer -c 2", 2.0f / 32768},
                                           {"-b 16 -e signed-integer -c 3", 2.0f / 32768}}) {
    SCOPED_TRACE(f.sox_args);
    const auto out = dir.path() / "converted.wav";
    // The -D option turns dither off; its added noise would blur the comparison with the
    // reference.
    const std::string cmd =
        "sox -D '" + reference_path.string() + "' " + f.sox_args + " '" + out.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto audio = read_mono_16k(out.string());
    ASSERT_TRUE(audio) << audio.error().full();
    ASSERT_EQ(audio->samples.size(), reference->samples.size());
    EXPECT_EQ(audio->duration_ms, reference->duration_ms);
    float worst = 0.0f;
    for (std::size_t i = 0; i < audio->samples.size(); ++i) {
      // Only the largest difference is kept, so a bad format gives one failure and not one for
      // each sample.
      worst = std::max(worst, std::abs(audio->samples[i] - reference->samples[i]));
    }
    EXPECT_LE(worst, f.tolerance);
  }
  // At the speaker's own rate the memo goes through the resampler.
  auto resampled = read_mono_16k(base.string());
  ASSERT_TRUE(resampled) << resampled.error().full();
  // Only the durations are compared: sox resampled the reference with its own filter, so the
  // sample values need not agree.
  EXPECT_NEAR(static_cast<double>(resampled->duration_ms), static_cast<double>(reference->duration_ms), 2.0);
}

}  // namespace
