/*
 * Turns lists of token texts and ids into a Tokenizer, and sequences of ids back into text. `load`
 * reads two JSON documents with FlatObjectReader and passes the entries to `load_entries`, which
 * decodes each vocabulary text from the byte-level alphabet to raw bytes, so that `decode` has
 * just to join them. `tokenizer` does this once for the built-in documents, one of which
 * `added_tokens_json` generates. The lookup tables, the generated text and the loaded result are
 * function-local statics, built on first use and not changed afterwards.
 */
#include "speech/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/text.h"

namespace tvl::speech::tokenizer {
namespace {

// The largest vocabulary of the model family has 51,866 tokens.
constexpr std::uint32_t kMaxTokenId = 1u << 20;

// The byte-level alphabet: byte b is written as the character byte_char[b].
const std::array<char32_t, 256>& byte_chars() {
  static const std::array<char32_t, 256> table = [] {
    std::array<char32_t, 256> t{};
    char32_t next = 0x100;
    for (int b = 0; b < 256; ++b) {
      // 188 printable bytes stand for themselves. The other 68 take 0x100 to 0x143 in byte order,
      // so a space (32) is written as U+0120 and a newline (10) as U+010A.
      const bool direct = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t[b] = direct ? static_cast<char32_t>(b) : next++;
    }
    return t;
  }();
  return table;
}

// The inverse of `byte_chars`. Its 256 keys are distinct, since the substitutes start above the
// highest byte. The map is never deleted, so the reference stays valid even while other statics
// are destroyed at exit.
const std::unordered_map<char32_t, unsigned char>& byte_decoder() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, unsigned char>;
    for (int b = 0; b < 256; ++b) (*m)[byte_chars()[b]] = static_cast<unsigned char>(b);
    return m;
  }();
  return *map;
}

// A reader of the one shape both documents have: a flat JSON object of
// strings to unsigned integers. A general JSON value keeps its keys in a list
// and checks each new key against all of them, which is far too slow for
// 50,257 keys.
class FlatObjectReader {
 public:
  // Keeps a view, so the text has to outlive the reader.
  explicit FlatObjectReader(std::string_view text) : s_(text) {}

  // Good for one call per reader, as the position is not reset. Entries keep document order, and a
  // repeated key is kept twice.
  Result<std::vector<std::pair<std::string, std::uint32_t>>> read() {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    space();
    if (!eat('{')) return fail("expected `{`");
    space();
    if (eat('}')) return finish(std::move(out));
    for (;;) {
      // After a comma another key must follow, so a trailing comma fails with "expected a string".
      space();
      std::string key = TRY(string());
      space();
      if (!eat(':')) return fail("expected `:`");
      space();
      const std::uint32_t id = TRY(number());
      out.emplace_back(std::move(key), id);
      space();
      if (eat(',')) continue;
      if (eat('}')) return finish(std::move(out));
      return fail("expected `,` or `}`");
    }
  }

 private:
  Result<std::vector<std::pair<std::string, std::uint32_t>>> finish(
      std::vector<std::pair<std::string, std::uint32_t>> out) {
    space();
    if (i_ != s_.size()) return fail("trailing characters");
    return out;
  }
  // The position is where reading stopped, which may lie just past the offending character.
  Error fail(std::string_view what) const { return Error(fmt::format("{} at byte {}", what, i_)); }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  Result<unsigned> hex4() {
    if (i_ + 4 > s_.size()) return fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("invalid \\u escape");
      }
    }
    return v;
  }
  Result<std::string> string() {
    if (!eat('"')) return fail("expected a string");
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') {
        // Bytes are copied one at a time, so UTF-8 can be judged only once the string is complete.
        // `decode_token_text` relies on this check.
        if (!text::is_valid_utf8(out)) return fail("invalid UTF-8 in a string");
        return out;
      }
      // The cast matters where `char` is signed: bytes from 0x80 up would be negative and pass for
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte of the document ends in "unterminated string".
      if (i_ >= s_.size()) break;
      const char e = s_[i_++];
      if (const auto plain = text::json_short_escape(e)) {
        out += *plain;
        continue;
      }
      switch (e) {
        case 'u': {
          unsigned cp = TRY(hex4());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!eat('\\') || !eat('u')) return fail("unpaired surrogate");
            const unsigned low = TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("unpaired surrogate");
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
    return fail("unterminated string");
  }
  Result<std::uint32_t> number() {
    const std::size_t from = i_;
    std::uint64_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      v = v * 10 + static_cast<unsigned>(s_[i_++] - '0');
      // Tested after each digit, so `v` stays far below the 64-bit limit however long the digit
      // run is.
      if (v > UINT32_MAX) return fail("id out of range");
    }
    if (i_ == from) return fail("expected an unsigned integer");
    // A single 0 is valid and 07 is not. A sign fails as a missing integer; in 1.5 the reading
    // stops at the point and `read` refuses what follows.
    if (s_[from] == '0' && i_ - from > 1) return fail("leading zero");
    return static_cast<std::uint32_t>(v);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::string char_literal(char32_t c) {
  std::string body;
  if (c == '\'') {
    body = "\\'";
  } else if (c == '\\') {
    body = "\\\\";
  } else if (c == '\n') {
    body = "\\n";
  } else if (c == '\r') {
    body = "\\r";
  } else if (c == '\t') {
    body = "\\t";
  } else if (c < 0x20 || c == 0x7F) {
    body = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    text::append_utf8(body, c);
  }
  return "'" + body + "'";
}

// A linear scan in which the first of several equal names wins. It runs for a handful of names per
// load, so no index is built.
std::optional<std::uint32_t> find(const std::vector<std::pair<std::string, std::uint32_t>>& entries,
                                  std::string_view name) {
  for (const auto& [text, id] : entries) {
    if (text == name) return id;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> decode_token_text(std::string_view text) {
  std::string out;
  const auto& decoder = byte_decoder();
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and `0x7F >> n` masks off its length bits. U+0120
    // is C4 A0: n is 2, 0xC4 & 0x1F is 4, and (4 << 6) | 0x20 is 0x120, which maps to a space.
    // Continuation bytes are not verified, so the input must already be valid UTF-8.
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    i += n;
    auto it = decoder.find(c);
    // A literal space ends here too, because the alphabet writes it as U+0120.
    if (it == decoder.end()) return Error(fmt::format("unmapped char {} in vocab", char_literal(c)));
    out += static_cast<char>(it->second);
  }
  return out;
}

bool Tokenizer::is_special(std::uint32_t id) const {
  // Needs `special_ids` sorted, as `load_entries` leaves it.
  return std::binary_search(special_ids.begin(), special_ids.end(), id);
}

std::string Tokenizer::decode(std::span<const std::uint32_t> ids) const {
  std::string bytes;
  for (std::uint32_t id : ids) {
    if (id < token_bytes.size()) bytes += token_bytes[id];
  }
  // Repaired after joining, not per token: one character's bytes may be spread over several
  // tokens, and each piece alone would be invalid. Special tokens add nothing, because their bytes
  // are empty.
  return text::to_utf8_lossy(bytes);
}

Result<Tokenizer> load(std::string_view vocab_json, std::string_view added_tokens_json) {
  auto vocab = FlatObjectReader(vocab_json).read();
  if (!vocab) return std::move(vocab).error().context("parsing vocab.json");
  auto added = FlatObjectReader(added_tokens_json).read();
  if (!added) return std::move(added).error().context("parsing added_tokens.json");
  auto t = TRY(load_entries(*vocab, *added));
  return t;
}

Result<Tokenizer> load_entries(const TokenEntries& vocab_entries, const TokenEntries& added_entries) {
  const TokenEntries* vocab = &vocab_entries;
  const TokenEntries* added = &added_entries;
  // An empty vocabulary passes as long as there are added tokens; the lookups below then decide.
  if (vocab->empty() && added->empty()) return Error("empty vocab");
  std::uint32_t max_id = 0;
  for (const auto& e : *vocab) max_id = std::max(max_id, e.second);
  for (const auto& e : *added) max_id = std::max(max_id, e.second);
  // Ids index a table: a document that names one far past any real
  // vocabulary is refused before the table is made.
  if (max_id > kMaxTokenId) return Error(fmt::format("token id {} is out of range", max_id));

  Tokenizer t;
  // One slot per id up to the highest, hence the plus one; ids that no entry names stay empty.
  t.token_bytes.assign(static_cast<std::size_t>(max_id) + 1, std::string());
  // Added tokens are not decoded, since their bytes are left empty and their text need not use the
  // byte alphabet. If two texts share an id, the later one stays.
  for (const auto& [text, id] : *vocab) t.token_bytes[id] = TRY(decode_token_text(text));
  for (const auto& e : *added) t.special_ids.push_back(e.second);
  for (const auto& [text, id] : *vocab) {
    // A vocabulary may list special tokens among its ordinary entries, so the bracketed form marks
    // them as well.
    if (text.size() > 2 && text.starts_with("<|") && text.ends_with("|>")) t.special_ids.push_back(id);
  }
  std::sort(t.special_ids.begin(), t.special_ids.end());
  // `unique` drops only neighbours that are equal, so it depends on the sort before it.
  t.special_ids.erase(std::unique(t.special_ids.begin(), t.special_ids.end()), t.special_ids.end());
  // Has to follow the decoding above, which would otherwise fill these slots again.
  for (std::uint32_t id : t.special_ids) t.token_bytes[id].clear();

  // Tries the names in order of preference, each in the added tokens first and then in the
  // vocabulary. The error lists every name tried.
  const auto lookup = [&](std::initializer_list<std::string_view> names) -> Result<std::uint32_t> {
    for (std::string_view name : names) {
      if (auto id = find(*added, name)) return *id;
      if (auto id = find(*vocab, name)) return *id;
    }
    std::string list;
    for (std::string_view name : names) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", name);
    return Error(fmt::format("special token [{}] missing from tokenizer assets", list));
  };
  // The generated added tokens do not include this one, so with the built-in documents it has to
  // come from vocab.json.
  t.eot = TRY(lookup({"<|endoftext|>"}));
  t.sot = TRY(lookup({"<|startoftranscript|>"}));
  t.english = TRY(lookup({"<|en|>"}));
  t.translate = TRY(lookup({"<|translate|>"}));
  t.transcribe = TRY(lookup({"<|transcribe|>"}));
  t.start_of_lm = TRY(lookup({"<|startoflm|>"}));
  t.start_of_prev = TRY(lookup({"<|startofprev|>"}));
  // Two spellings of one token are accepted; the built-in list uses the second.
  t.no_speech = TRY(lookup({"<|nospeech|>", "<|nocaptions|>"}));
  t.no_timestamps = TRY(lookup({"<|notimestamps|>"}));
  auto first_timestamp = lookup({"<|0.00|>"});
  // A missing first timestamp is no error. In the built-in list no-timestamps is 50362 and
  // <|0.00|> is 50363, so the fallback gives the same id there. Elsewhere it may lie past the
  // table, an id `decode` skips.
  t.timestamp_begin = first_timestamp ? *first_timestamp : t.no_timestamps + 1;
  return t;
}

const std::string& added_tokens_json() {
  static const std::string text = [] {
    // The 99 languages of the model's tokens, in id order.
    static constexpr std::array<std::string_view, 99> kLanguages{
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
    // Sorts the output by name, while the ids come from the counter and follow the order of
    // insertion.
    std::map<std::string, std::uint32_t> tokens;
    std::uint32_t id = 50257;
    // The insertion order fixes the ids: start 50257, languages 50258 to 50356, translate 50357,
    // on to notimestamps 50362. Moving a group renumbers those after it, and the languages must
    // stay between start and translate for `language_tokens` in model_layout.cpp.
    tokens["<|startoftranscript|>"] = id++;
    for (std::string_view lang : kLanguages) tokens[fmt::format("<|{}|>", lang)] = id++;
    for (std::string_view name :
         {"translate", "transcribe", "startoflm", "startofprev", "nocaptions", "notimestamps"}) {
      tokens[fmt::format("<|{}|>", name)] = id++;
    }
    // Fifty steps make one unit, so each step is 0.02. Step 75 gives 1 and 25 * 2, hence <|1.50|>,
    // and step 1500 gives <|30.00|> with id 51863.
    for (int step = 0; step <= 1500; ++step) tokens[fmt::format("<|{}.{:02}|>", step / 50, step % 50 * 2)] = id++;
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : tokens) {
      out += fmt::format("{}\n  \"{}\": {}", first ? "" : ",", name, value);
      first = false;
    }
    out += "\n}\n";
    return out;
  }();
  return text;
}

Result<const Tokenizer*> tokenizer() {
  // A failure is kept like a success, so later calls return the same error without loading again.
  // The pointer handed out refers to this static and is not the caller's to free.
  static const Result<Tokenizer> loaded = []() -> Result<Tokenizer> {
    auto t = load(vocab_json(), added_tokens_json());
    // Flattens the error and its contexts into one text before it is stored.
    if (!t) return Error(t.error().full());
    return t;
  }();
  if (!loaded) return loaded.error();
  return &loaded.value();
}

}  // namespace tvl::speech::tokenizer
