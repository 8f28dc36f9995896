// The speech model's tokenizer: the byte-level BPE vocabulary (vocab.json)
// and the special tokens (added_tokens.json), both built into the program as
// text and loaded once per process on first use. It never encodes; it gives
// the ids the decoder needs, the ids the decoder must never emit, and the
// text of a sequence of ids. Immutable after loading; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tvl::speech::tokenizer {

struct Tokenizer {
  // Raw bytes by id; empty for special tokens and ids no document names.
  std::vector<std::string> token_bytes;
  // Sorted, without duplicates.
  std::vector<std::uint32_t> special_ids;
  std::uint32_t eot = 0;
  std::uint32_t sot = 0;
  std::uint32_t english = 0;
  std::uint32_t translate = 0;
  std::uint32_t transcribe = 0;
  std::uint32_t start_of_lm = 0;
  std::uint32_t start_of_prev = 0;
  std::uint32_t no_speech = 0;
  std::uint32_t no_timestamps = 0;
  std::uint32_t timestamp_begin = 0;

  bool is_special(std::uint32_t id) const;
  // The bytes of the ids (unknown ids skipped) read as UTF-8, each invalid
  // sequence replaced by U+FFFD. Not trimmed.
  std::string decode(std::span<const std::uint32_t> ids) const;
};

// Builds a tokenizer from the two documents; errors carry the load's texts
// ("parsing vocab.json: ...", "empty vocab", "unmapped char ... in vocab",
// "special token [...] missing from tokenizer assets").
Result<Tokenizer> load(std::string_view vocab_json, std::string_view added_tokens_json);
// The same from the two lists of (token text, id); "<|0.00|>" may be missing
// (the first timestamp then follows "<|notimestamps|>").
using TokenEntries = std::vector<std::pair<std::string, std::uint32_t>>;
Result<Tokenizer> load_entries(const TokenEntries& vocab, const TokenEntries& added);

// The process-wide tokenizer from the built-in documents, or the error that
// stopped it from loading (one text, its contexts joined by ": "); the
// outcome of the first call is kept.
Result<const Tokenizer*> tokenizer();

// The text of a vocabulary token as bytes; "unmapped char 'c' in vocab" for
// a character outside the byte alphabet.
Result<std::string> decode_token_text(std::string_view text);

// The built-in added_tokens.json: 1,607 special tokens, keys sorted, two
// spaces of indent.
const std::string& added_tokens_json();
// The built-in vocab.json; empty when the build found none.
std::string_view vocab_json();

}  // namespace tvl::speech::tokenizer
