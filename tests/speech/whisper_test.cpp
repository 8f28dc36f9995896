/*
 * Drives the decoding loop with scripted sessions in place of models, and checks how a model's
 * JSON documents become a prompt and a state width. For each window of sound transcribe_samples
 * runs the encoder once, then calls the decoder with the growing list of ids until end of text, a
 * repeat or the step limit. The fakes choose each token through the logits of the last row and
 * count their runs, so the tests can tell when the loop stopped as well as what it wrote.
 */
#include "speech/whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>

namespace {

namespace sw = tvl::speech::whisper;
namespace tk = tvl::speech::tokenizer;

// A small table: ids 0 to 255 are the bytes, then the ten special tokens
// (eot 256, sot 257, en 258, translate 259, transcribe 260, startoflm 261,
// startofprev 262, nocaptions 263, notimestamps 264, 0.00 265).
const tk::Tokenizer& small_tokenizer() {
  // Static, so the table is built once and the returned reference outlives each test.
  static const tk::Tokenizer t = [] {
    std::string vocab = "{";
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      // Printable bytes stand for themselves, and the other 68 take characters from U+0100 on in
      // byte order. The space, byte 32, is the 33rd of those and gets U+0120. The loader expects
      // this same mapping, so a changed range would give wrong bytes or an unmapped character.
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

// Ids 0 to 265. Each row of logits must have this width or the loop refuses the decoder's output.
constexpr std::int64_t kTable = 266;

// Answers like a decoder without a cache: one row for each id fed, on every call. A test must set
// next before a run, since calling an empty std::function throws.
struct FakeSessions final : sw::SpeechSessions {
  std::vector<std::int64_t> hidden_shape{1, 1500, 512};
  std::int64_t vocab = kTable;
  // The last row's logits from the ids fed so far; row 0 from first_row.
  std::function<std::vector<float>(std::span<const std::int64_t>)> next;
  // Goes into row 0, where the no-speech probability is read; when empty, that row stays at zero.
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
    // Brings the script's row to the width under test: a short one is filled with -5, a long one
    // is cut, as when the shape test sets vocab to 265.
    last.resize(static_cast<std::size_t>(vocab), -5.0f);
    // The row for the newest id is the last one: with 4 ids and 266 logits it starts at value 3 *
    // 266 = 798.
    std::copy(last.begin(), last.end(), values.begin() + (n - 1) * vocab);
    return sw::Array{{1, n, vocab}, std::move(values)};
  }
  std::mutex& encoder_lock() override { return enc; }
  std::mutex& decoder_lock() override { return dec; }
};

// Logits that favour `ids` in turn (10 against 0), after the 4 prompt tokens.
std::function<std::vector<float>(std::span<const std::int64_t>)> spell(std::vector<std::uint32_t> ids) {
  // The ids are captured by value because the function is called after spell has returned.
  return [ids](std::span<const std::int64_t> fed) {
    std::vector<float> row(kTable, 0.0f);
    // Needs a prompt of at least 4 tokens, as the unsigned difference would wrap below that. With
    // 5 ids fed the step is 1 and the second id is favoured; past the end of the list it is end of
    // text.
    const std::size_t step = fed.size() - 4;
    row[step < ids.size() ? ids[step] : 256] = 10.0f;
    return row;
  };
}

// One second at 16 kHz, well inside a single window.
std::vector<float> second_of_sound() { return std::vector<float>(16000, 0.1f); }

TEST(SpeechDecoderLoop, FirstStepBansTiesAndEndOfText) {
  FakeSessions s;
  s.next = [](std::span<const std::int64_t> fed) {
    std::vector<float> row(kTable, 0.0f);
    if (fed.size() == 4) {
      // Id 220 is barred by its number. It decodes to a space in the built-in vocabulary, whereas
      // in this small table it is the byte DC and the space is 32.
      row[220] = 9.0f;  // the space, barred at the first step
      row[256] = 9.0f;  // end of text, barred at the first step
      row[263] = 9.5f;  // a special token, always barred
      row['h'] = 5.0f;  // a tie: the lower id wins
      row['i'] = 5.0f;
    } else if (fed.size() == 5) {
      row['i'] = 7.0f;
      // A NaN must neither win the step nor leak into the average, which is checked to be finite
      // below.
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
  // One run each for "h", "i" and the end of text.
  EXPECT_EQ(s.decoder_runs, 3);
  EXPECT_TRUE(std::isfinite(out->avg_logprob));
  EXPECT_LT(out->avg_logprob, 0.0f);
}

TEST(SpeechDecoderLoop, RepeatsAndTheStepLimit) {
  {
    FakeSessions s;
    // The eighth token completes a second "abcd". The loop stops there and drops the second copy,
    // so the "x" is never asked for.
    s.next = spell({'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'x'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "abcd");
    EXPECT_EQ(s.decoder_runs, 8);
  }
  {
    // A loop of three is not a repeat of four: it runs to the step limit and keeps every token.
    std::vector<std::uint32_t> abc;
    // 300 ids are enough to reach the step limit; with fewer than kMaxSteps, spell would end the
    // text first. With a period of three, one group of four reads "abca" and the next "bcab", so
    // they never match.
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
  // A window holds 480000 samples, 30 seconds. One sample more opens a second window, 1920001 is
  // one past four full windows and sets truncated, and no sound at all still counts as one window.
  for (const auto& c : std::vector<Case>{{480000, 1, false}, {480001, 2, false}, {1920001, 4, true}, {0, 1, false}}) {
    SCOPED_TRACE(c.samples);
    FakeSessions s;
    // Window texts of white space only are dropped; the others are joined by one space.
    s.next = [&s](std::span<const std::int64_t> fed) {
      std::vector<float> row(kTable, 0.0f);
      // The encoder runs before the decoder in each window, so its count tells which window this
      // is. The second answers with a lone space, which has to vanish from the joined text.
      if (fed.size() == 4) row[s.encoder_runs == 2 ? ' ' : 'w'] = 10.0f;
      if (fed.size() > 4) row[256] = 10.0f;
      return row;
    };
    s.first_row.assign(kTable, 0.0f);
    // The other 265 logits are 0 and weigh 1 each, and this one weighs exp(ln 265) = 265, so its
    // share is 265 / 530 = 0.5.
    s.first_row[263] = std::log(static_cast<float>(kTable - 1));  // no_speech about one half
    auto out = sw::transcribe_samples(s, std::vector<float>(c.samples, 0.01f), small_tokenizer());
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(out->windows, c.windows);
    EXPECT_EQ(out->truncated, c.truncated);
    EXPECT_EQ(s.encoder_runs, static_cast<int>(c.windows));
    EXPECT_NEAR(out->no_speech_prob, 0.5f, 1e-4f);
    std::string want = "w";
    // The second window adds nothing, so four windows give "w w w" without a double space.
    for (std::uint64_t k = 1; k < c.windows; ++k) want += k == 1 ? "" : " w";
    EXPECT_EQ(out->text, want);
  }
  // Nothing but end of text, which the first step may not choose: no token at all.
  FakeSessions s;
  s.next = [](std::span<const std::int64_t>) {
    // With end of text barred and the rest at minus infinity, no candidate is left. The result is
    // an empty text with an average of minus infinity, not an error.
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
    // Without a layout the loop expects states 512 wide.
    s.hidden_shape = {1, 1500, 384};
    s.next = spell({'a'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "unexpected encoder output shape [1, 1500, 384]");
  }
  {
    FakeSessions s;
    // One logit short of the table. The 4 in the message is the prompt, so the fault shows at the
    // first decoder call.
    s.vocab = kTable - 1;
    s.next = spell({'a'});
    auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "unexpected decoder logits shape [1, 4, 265]");
  }
}

// The start a model's documents give, on the small table (sot 257, en 258,
// transcribe 260, notimestamps 264), and the documents refused.
TEST(SpeechModelSpec, PromptsWidthsAndRefusals) {
  using Prompt = std::vector<std::optional<std::uint32_t>>;
  // An empty slot in prompt stands for a language still to be detected. When error is set, prompt
  // and width are not compared.
  struct Case {
    const char* label;
    std::optional<std::string> config;
    std::optional<std::string> generation;
    std::optional<std::int64_t> decoder_width;
    Prompt prompt;
    std::int64_t width;
    std::string error;
  };
  const Prompt plain = {257, 258, 260, 264};
  // The width comes from the decoder's input if known, then from d_model, then falls back to 512.
  // Forced ids are placed by their position and not by their order in the list, so [2, 260], [1,
  // null], [3, 264] gives 257, open, 260, 264. A missing no-timestamps token is added at the end,
  // and one already there isn't doubled.
  const std::vector<Case> cases = {
      {"no documents", std::nullopt, std::nullopt, std::nullopt, plain, 512, ""},
      {"width from config", R"({"d_model": 384})", std::nullopt, std::nullopt, plain, 384, ""},
      {"the decoder's input wins", R"({"d_model": 384})", std::nullopt, 768, plain, 768, ""},
      {"forced ids, a language to detect",
       std::nullopt,
       R"({"decoder_start_token_id": 257, "forced_decoder_ids": [[2, 260], [1, null], [3, 264]]})",
       std::nullopt,
       {257, std::nullopt, 260, 264},
       512,
       ""},
      {"forced ids without the no-timestamps token",
       std::nullopt,
       R"({"forced_decoder_ids": [[1, null], [2, 260]]})",
       std::nullopt,
       {257, std::nullopt, 260, 264},
       512,
       ""},
      {"forced ids, English only",
       std::nullopt,
       R"({"forced_decoder_ids": [[1, 264]]})",
       std::nullopt,
       {257, 264},
       512,
       ""},
      {"tables only, multilingual",
       std::nullopt,
       R"({"is_multilingual": true, "task_to_id": {"transcribe": 260}, "lang_to_id": {"<|en|>": 258}})",
       std::nullopt,
       {257, std::nullopt, 260, 264},
       512,
       ""},
      {"not JSON", "{", std::nullopt, std::nullopt, {}, 0, "config.json is not JSON"},
      {"a width of the wrong type",
       R"({"d_model": "wide"})",
       std::nullopt,
       std::nullopt,
       {},
       0,
       "config.json: `d_model` is not a whole number below 4097"},
      {"a width past any model",
       R"({"d_model": 100000})",
       std::nullopt,
       std::nullopt,
       {},
       0,
       "config.json: `d_model` is not a whole number below 4097"},
      {"a start out of the vocabulary",
       R"({"decoder_start_token_id": 70000})",
       std::nullopt,
       std::nullopt,
       {},
       0,
       "config.json: `decoder_start_token_id` is not a whole number below 266"},
      {"a forced id out of the vocabulary",
       std::nullopt,
       R"({"forced_decoder_ids": [[1, 9999]]})",
       std::nullopt,
       {},
       0,
       "generation_config.json: forced token 9999 is out of the vocabulary"},
      {"forced ids with a gap",
       std::nullopt,
       R"({"forced_decoder_ids": [[1, 264], [3, 260]]})",
       std::nullopt,
       {},
       0,
       "generation_config.json: `forced_decoder_ids` skips a position"},
      {"a list, not an object", "[1]", std::nullopt, std::nullopt, {}, 0, "config.json is not a JSON object"},
      {"too large",
       std::string(sw::kMaxConfigBytes + 1, ' '),
       std::nullopt,
       std::nullopt,
       {},
       0,
       "config.json is 1048577 bytes, more than 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The oversized document is nothing but spaces, so its message shows that the size is checked
    // before the text is parsed.
    auto layout = sw::read_layout({c.config, c.generation}, small_tokenizer(), c.decoder_width);
    if (!c.error.empty()) {
      ASSERT_FALSE(layout);
      EXPECT_EQ(layout.error().full(), c.error);
      continue;
    }
    ASSERT_TRUE(layout) << layout.error().full();
    EXPECT_EQ(layout->prompt, c.prompt);
    EXPECT_EQ(layout->hidden_width, c.width);
  }
}

// A prompt that leaves the language open: the decoder is asked with the
// tokens before the slot, its best language token is fed, and a decoder
// that answers only the rows it was not asked before still decodes.
TEST(SpeechDecoderLoop, DetectsTheLanguageAndTakesTheLastRows) {
  // Behaves like a decoder with a cache: it answers only for ids beyond those it has already seen,
  // so the loop must take the last row it gets and not count rows from the start of the prompt.
  struct CachedFake final : sw::SpeechSessions {
    std::vector<std::vector<std::int64_t>> calls;
    std::size_t seen = 0;
    int windows = 0;
    std::mutex enc, dec;
    tvl::Result<sw::Array> run_encoder(const sw::Array&) override {
      return sw::Array{{1, 1500, 512}, std::vector<float>(1500 * 512, 0.0f)};
    }
    void new_window() override {
      ++windows;
      // A new window starts again from a short prompt. With the old count kept, ids.size() - seen
      // would wrap around in run_decoder.
      seen = 0;
    }
    tvl::Result<sw::Array> run_decoder(std::span<const std::int64_t> ids, const sw::Array&) override {
      calls.emplace_back(ids.begin(), ids.end());
      const auto m = static_cast<std::int64_t>(ids.size() - seen);
      std::vector<float> values(static_cast<std::size_t>(m * kTable), 0.0f);
      for (std::int64_t r = 0; r < m; ++r) {
        // Counts from the start of the whole sequence, not of this call. The second call feeds 3
        // ids with 1 seen, so its two rows are positions 1 and 2, and the last one picks "h".
        const std::size_t position = seen + static_cast<std::size_t>(r);
        // Position 0 favours the second language, 259; later ones spell "hi", then end of text.
        const std::uint32_t pick = position == 0 ? 259 : position == 2 ? 'h' : position == 3 ? 'i' : 256;
        values[static_cast<std::size_t>(r * kTable) + pick] = 10.0f;
      }
      seen = ids.size();
      return sw::Array{{1, m, kTable}, std::move(values)};
    }
    std::mutex& encoder_lock() override { return enc; }
    std::mutex& decoder_lock() override { return dec; }
  } s;
  sw::ModelLayout layout = sw::default_layout(small_tokenizer());
  layout.prompt = {257, std::nullopt, 264};
  // Only these ids compete for the open slot. 259 wins by position 0's row and is fed in its
  // place.
  layout.languages = {258, 259};
  auto out = sw::transcribe_samples(s, second_of_sound(), small_tokenizer(), layout);
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->text, "hi");
  // Detecting the language and decoding share one window: a reset between them would make the fake
  // answer from position 0 again.
  EXPECT_EQ(s.windows, 1);
  ASSERT_GE(s.calls.size(), 2u);
  EXPECT_EQ(s.calls[0], (std::vector<std::int64_t>{257}));
  EXPECT_EQ(s.calls[1], (std::vector<std::int64_t>{257, 259, 264}));
}

// Damaged documents beside a model: cut short anywhere or with bytes
// changed, each is read or refused, never a crash or an escaping exception.
TEST(SpeechModelSpec, DamagedDocumentsAreRefusedNotFatal) {
  const std::string config = R"({"d_model": 384, "decoder_attention_heads": 6, "max_target_positions": 448,
    "decoder_start_token_id": 257, "vocab_size": 266})";
  const std::string generation = R"({"decoder_start_token_id": 257, "forced_decoder_ids": [[1, null], [2, 260]],
    "lang_to_id": {"<|en|>": 258}, "task_to_id": {"transcribe": 260}, "is_multilingual": true,
    "no_timestamps_token_id": 264, "max_length": 448})";
  const std::string tokenizer = R"({"model": {"vocab": {"a": 0, "b": 1, "\u0120c": 2}}, "added_tokens": [
    {"id": 3, "content": "<|endoftext|>"}, {"id": 4, "content": "<|startoftranscript|>"}, {"id": 5, "content": "<|en|>"},
    {"id": 6, "content": "<|translate|>"}, {"id": 7, "content": "<|transcribe|>"}, {"id": 8, "content": "<|startoflm|>"},
    {"id": 9, "content": "<|startofprev|>"}, {"id": 10, "content": "<|nocaptions|>"},
    {"id": 11, "content": "<|notimestamps|>"}]})";
  // The undamaged texts must be accepted first, or the refusals counted below would say nothing
  // about the damage.
  ASSERT_TRUE(sw::read_layout({config, generation}, small_tokenizer(), std::nullopt));
  ASSERT_TRUE(sw::tokenizer_from_json(tokenizer));
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(93);
  const auto damaged = [&](const std::string& text) {
    std::vector<std::string> out;
    // Cuts the text at every third byte, starting with the empty document.
    for (std::size_t n = 0; n < text.size(); n += 3) out.push_back(text.substr(0, n));
    for (int k = 0; k < 300; ++k) {
      std::string t = text;
      for (int edits = 0; edits < 3; ++edits) {
        const std::size_t at = rng() % t.size();
        static constexpr char kBytes[] = "0123456789{}[]\",:-.etn \xff\x80";
        // The - 1 keeps the string's terminator out of the choice. An edit may hit the same place
        // twice or write the byte already there, so a damaged text can still be valid.
        t[at] = kBytes[rng() % (sizeof kBytes - 1)];
      }
      out.push_back(std::move(t));
    }
    return out;
  };
  std::size_t refused = 0;
  for (const auto& c : damaged(config)) refused += !sw::read_layout({c, generation}, small_tokenizer(), std::nullopt);
  for (const auto& g : damaged(generation)) refused += !sw::read_layout({config, g}, small_tokenizer(), 384);
  for (const auto& t : damaged(tokenizer)) refused += !sw::tokenizer_from_json(t);
  // Some damage is harmless, so only a count above zero is asked for. The real check is that the
  // loops above finish without a crash or an exception.
  EXPECT_GT(refused, 0u);
}

}  // namespace
