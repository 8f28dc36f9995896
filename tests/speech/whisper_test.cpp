#include "speech/whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

namespace sw = tvl::speech::whisper;
namespace tk = tvl::speech::tokenizer;

// A small table: ids 0 to 255 are the bytes, then the ten special tokens
// (eot 256, sot 257, en 258, translate 259, transcribe 260, startoflm 261,
// startofprev 262, nocaptions 263, notimestamps 264, 0.00 265).
const tk::Tokenizer& small_tokenizer() {
  static const tk::Tokenizer t = [] {
    std::string vocab = "{";
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      const bool direct = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      const char32_t c = direct ? static_cast<char32_t>(b) : next++;
      char key[16];
      std::snprintf(key, sizeof key, "\\u%04x", static_cast<unsigned>(c));
      vocab += std::string(b ? "," : "") + "\"" + key + "\":" + std::to_string(b);
    }
    vocab += R"(,"<|endoftext|>":256})";
    const std::string added = R"({"<|startoftranscript|>":257,"<|en|>":258,"<|translate|>":259,"<|transcribe|>":260,
      "<|startoflm|>":261,"<|startofprev|>":262,"<|nocaptions|>":263,"<|notimestamps|>":264,"<|0.00|>":265})";
    return tk::load(vocab, added).value();
  }();
  return t;
}

constexpr std::int64_t kTable = 266;

struct FakeSessions final : sw::SpeechSessions {
  std::vector<std::int64_t> hidden_shape{1, 1500, 512};
  std::int64_t vocab = kTable;
  // The last row's logits from the ids fed so far; row 0 from first_row.
  std::function<std::vector<float>(std::span<const std::int64_t>)> next;
  std::vector<float> first_row;
  int encoder_runs = 0;
  int decoder_runs = 0;
  std::mutex enc, dec;

  tvl::Result<sw::Array> run_encoder(const sw::Array& features) override {
    EXPECT_EQ(features.shape, (std::vector<std::int64_t>{1, 80, 3000}));
    ++encoder_runs;
    std::size_t n = 1;
    for (auto d : hidden_shape) n *= static_cast<std::size_t>(d);
    return sw::Array{hidden_shape, std::vector<float>(n, 0.0f)};
  }
  tvl::Result<sw::Array> run_decoder(std::span<const std::int64_t> ids, const sw::Array&) override {
    ++decoder_runs;
    const auto n = static_cast<std::int64_t>(ids.size());
    std::vector<float> values(static_cast<std::size_t>(n * vocab), 0.0f);
    if (!first_row.empty()) std::copy(first_row.begin(), first_row.end(), values.begin());
    auto last = next(ids);
    last.resize(static_cast<std::size_t>(vocab), -5.0f);
    std::copy(last.begin(), last.end(), values.begin() + (n - 1) * vocab);
    return sw::Array{{1, n, vocab}, std::move(values)};
  }
  std::mutex& encoder_lock() override { return enc; }
  std::mutex& decoder_lock() override { return dec; }
};

// Logits that favour `ids` in turn (10 against 0), after the 4 prompt tokens.
std::function<std::vector<float>(std::span<const std::int64_t>)> spell(std::vector<std::uint32_t> ids) {
  return [ids](std::span<const std::int64_t> fed) {
    std::vector<float> row(kTable, 0.0f);
    const std::size_t step = fed.size() - 4;
    row[step < ids.size() ? ids[step] : 256] = 10.0f;
    return row;
  };
}

std::vector<float> second_of_sound() { return std::vector<float>(16000, 0.1f); }

TEST(SpeechDecoderLoop, FirstStepBansTiesAndEndOfText) {
  FakeSessions s;
  s.next = [](std::span<const std::int64_t> fed) {
    std::vector<float> row(kTable, 0.0f);
    if (fed.size() == 4) {
      row[220] = 9.0f;  // the space, barred at the first step
      row[256] = 9.0f;  // end of text, barred at the first step
      row[263] = 9.5f;  // a special token, always barred
      row['h'] = 5.0f;  // a tie: the lower id wins
      row['i'] = 5.0f;
    } else if (fed.size() == 5) {
      row['i'] = 7.0f;
      row[100] = std::numeric_limits<float>::quiet_NaN();
    } else {
      row[256] = 3.0f;  // now it ends the window
    }
    return row;
  };
  auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->text, "hi");
  EXPECT_EQ(out->windows, 1u);
  EXPECT_FALSE(out->truncated);
  EXPECT_EQ(s.decoder_runs, 3);
  EXPECT_TRUE(std::isfinite(out->avg_logprob));
  EXPECT_LT(out->avg_logprob, 0.0f);
}

TEST(SpeechDecoderLoop, RepeatsAndTheStepLimit) {
  {
    FakeSessions s;
    s.next = spell({'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'x'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "abcd");
    EXPECT_EQ(s.decoder_runs, 8);
  }
  {
    // A loop of three is not a repeat of four: it runs to the step limit and keeps every token.
    std::vector<std::uint32_t> abc;
    for (int i = 0; i < 300; ++i) abc.push_back(static_cast<std::uint32_t>('a' + i % 3));
    FakeSessions s;
    s.next = spell(abc);
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text.size(), sw::kMaxSteps);
    EXPECT_EQ(s.decoder_runs, static_cast<int>(sw::kMaxSteps));
  }
}

TEST(SpeechDecoderLoop, WindowsNoSpeechAndEmptyText) {
  struct Case {
    std::size_t samples;
    std::uint64_t windows;
    bool truncated;
  };
  for (const auto& c : std::vector<Case>{{480000, 1, false}, {480001, 2, false}, {1920001, 4, true}, {0, 1, false}}) {
    SCOPED_TRACE(c.samples);
    FakeSessions s;
    // Window texts of white space only are dropped; the others are joined by one space.
    s.next = [&s](std::span<const std::int64_t> fed) {
      std::vector<float> row(kTable, 0.0f);
      if (fed.size() == 4) row[s.encoder_runs == 2 ? ' ' : 'w'] = 10.0f;
      if (fed.size() > 4) row[256] = 10.0f;
      return row;
    };
    s.first_row.assign(kTable, 0.0f);
    s.first_row[263] = std::log(static_cast<float>(kTable - 1));  // no_speech about one half
    auto out = sw::transcribe_samples(s, std::vector<float>(c.samples, 0.01f), small_tokenizer());
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(out->windows, c.windows);
    EXPECT_EQ(out->truncated, c.truncated);
    EXPECT_EQ(s.encoder_runs, static_cast<int>(c.windows));
    EXPECT_NEAR(out->no_speech_prob, 0.5f, 1e-4f);
    std::string want = "w";
    for (std::uint64_t k = 1; k < c.windows; ++k) want += k == 1 ? "" : " w";
    EXPECT_EQ(out->text, want);
  }
  // Nothing but end of text, which the first step may not choose: no token at all.
  FakeSessions s;
  s.next = [](std::span<const std::int64_t>) {
    std::vector<float> row(kTable, -std::numeric_limits<float>::infinity());
    row[256] = 10.0f;
    return row;
  };
  auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "");
  EXPECT_EQ(out->avg_logprob, -std::numeric_limits<float>::infinity());
}

TEST(SpeechDecoderLoop, ShapeFaults) {
  {
    FakeSessions s;
    s.hidden_shape = {1, 1500, 384};
    s.next = spell({'a'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "unexpected encoder output shape [1, 1500, 384]");
  }
  {
    FakeSessions s;
    s.vocab = kTable - 1;
    s.next = spell({'a'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "unexpected decoder logits shape [1, 4, 265]");
  }
}

}  // namespace
