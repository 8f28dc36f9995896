// The texts of one search, read the same way by every search: the caps on
// their length and words, checked before any is tokenised, the words
// themselves, control characters (NUL included) read as spaces, and the
// text a search answers when the database fails under it. Pure (but for
// that failure's log line) and callable from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tvl::query_text {

// What one search may hold in all its texts together.
inline constexpr std::size_t kMaxWords = 64;
inline constexpr std::size_t kMaxBytes = 4096;

// Refuses the texts of one search past kMaxBytes or kMaxWords, with a text
// that names the cap. The words counted are those of words(). Costs one pass
// over the texts.
Status check(std::initializer_list<const std::optional<std::string>*> texts);

// The words of `text`: the runs between Unicode white space (ICU's
// White_Space: ASCII space and line breaks, no-break space, the em and
// other typographic spaces, ideographic space) and control characters (C0,
// DEL, C1). The catalog's filter words are these; the search index's
// pieces break at a subset of these places (ASCII spaces and controls), so
// no search holds more words than the cap counted. A broken UTF-8 sequence
// is part of a word.
std::vector<std::string_view> words(std::string_view text);

// True for a character a search reads as a space: C0 controls, DEL.
inline bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// `text` with every control character (C0, DEL, C1 in its UTF-8 form)
// replaced by a space, so that no word holds one.
std::string without_controls(std::string_view text);

// What a search answers when the database fails under it (an expression too
// deep, a full-text syntax error, a corrupt index): the engine's own text
// goes to the log under `target` and stays in the error's chain, never in
// the answer.
inline constexpr std::string_view kSearchFailedText =
    "The search could not be run: the catalog's database refused it (the log names the reason)";
Error search_failure(std::string_view target, Error engine);

}  // namespace tvl::query_text
