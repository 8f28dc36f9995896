/*
 * Checks the token table built from the vocabulary and added-token JSON, first with the built-in
 * assets and then with tiny hand-written ones. Loading maps each vocabulary key back to raw bytes
 * and picks out the special ids; decoding joins the bytes of the ids and turns them into text.
 */
#include "speech/tokenizer.h"

#include <gtest/gtest.h>

namespace {

namespace tk = tvl::speech::tokenizer;

TEST(SpeechTokenizer, BuiltInAssets) {
  auto loaded = tk::tokenizer();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const tk::Tokenizer& t = **loaded;
  EXPECT_EQ(tk::vocab_json().size(), 798156u);
  EXPECT_EQ(tk::added_tokens_json().size(), 34604u);
  // Ids run from 0 to 51863. The special ones fill the top without a gap: 51863 - 50256 + 1 =
  // 1608.
  EXPECT_EQ(t.token_bytes.size(), 51864u);
  EXPECT_EQ(t.special_ids.size(), 1608u);
  EXPECT_EQ(t.special_ids.front(), 50256u);
  EXPECT_EQ(t.special_ids.back(), 51863u);
  EXPECT_EQ((std::vector<std::uint32_t>{t.eot, t.sot, t.english, t.translate, t.transcribe, t.start_of_lm,
                                        t.start_of_prev, t.no_speech, t.no_timestamps, t.timestamp_begin}),
            (std::vector<std::uint32_t>{50256, 50257, 50258, 50357, 50358, 50359, 50360, 50361, 50362, 50363}));
  const auto decode = [&](std::vector<std::uint32_t> ids) { return t.decode(ids); };
  EXPECT_EQ(decode({220}), " ");
  EXPECT_EQ(decode({15496, 995}), "Hello world");
  EXPECT_EQ(decode({50257, 50258, 50358, 50362}), "");
  EXPECT_EQ(decode({50256}), "");
  // 51864 is one past the last id; ids outside the table are skipped, not refused.
  EXPECT_EQ(decode({15496, 51864, 99999999}), "Hello");
  // A second call hands back the same object, so references to it stay good.
  EXPECT_EQ(&**tk::tokenizer(), &t);
}

TEST(SpeechTokenizer, SplitCharactersAndLoadErrors) {
  // "é" is the bytes C3 A9: as two tokens of one byte each.
  auto t = tk::load(R"({"\u00c3": 0, "\u00a9": 1, "<|endoftext|>": 2})",
                    R"({"<|startoftranscript|>": 3, "<|en|>": 4, "<|translate|>": 5, "<|transcribe|>": 6,
                        "<|startoflm|>": 7, "<|startofprev|>": 8, "<|nocaptions|>": 9, "<|notimestamps|>": 10,
                        "<|0.00|>": 11, "<|nospeech|>": 12})");
  ASSERT_TRUE(t) << t.error().full();
  // Bytes are joined before they are read as UTF-8, so a character split over two tokens survives.
  // Half of it alone becomes U+FFFD.
  EXPECT_EQ(t->decode(std::vector<std::uint32_t>{0, 1}), "\u00e9");
  EXPECT_EQ(t->decode(std::vector<std::uint32_t>{0}), "\uFFFD");
  // Both <|nocaptions|> (9) and <|nospeech|> (12) are present here, and the latter wins.
  EXPECT_EQ(t->no_speech, 12u);

  struct Case {
    const char* vocab;
    const char* added;
    const char* error;
  };
  // The last case lacks every special token, yet the message names just the first one.
  for (const auto& c : std::vector<Case>{
           {"[1]", "{}", "parsing vocab.json: expected `{` at byte 0"},
           {"{}", "{\"a\": -1}", "parsing added_tokens.json: expected an unsigned integer at byte 6"},
           {"{}", "{}", "empty vocab"},
           {"{\"\u4e00\": 0}", "{}", "unmapped char '\u4e00' in vocab"},
           {"{\"a\": 0}", "{}", "special token [\"<|endoftext|>\"] missing from tokenizer assets"},
       }) {
    SCOPED_TRACE(c.error);
    auto r = tk::load(c.vocab, c.added);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.error);
  }
}

}  // namespace
