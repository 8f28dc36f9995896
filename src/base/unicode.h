// Unicode text rules through ICU: the White_Space trim, full lower-casing,
// the alphanumeric test and decoding from other character sets. Inputs are
// UTF-8; invalid sequences are kept as
// they are by the trim and replaced by U+FFFD by the case mapping. Pure and
// callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::unicode {

// `text` without leading and trailing White_Space characters (space, tab,
// line breaks, no-break space, ideographic space and the rest).
std::string trim_white_space(std::string_view text);

// Full lower-casing in the root locale ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string to_lower(std::string_view text);

// Canonical decomposition (NFD) with every combining mark (categories Mn,
// Mc, Me) removed: "Zoë" becomes "Zoe".
std::string strip_marks(std::string_view text);

// `text` lower-cased with every character removed that is neither alphabetic
// (the Alphabetic property) nor numeric (general categories Nd, Nl, No).
std::string lower_alphanumeric_key(std::string_view text);

// The words of `text` split at runs of White_Space characters; no empty
// words.
std::vector<std::string> split_white_space(std::string_view text);

// `bytes` in the character set that ICU knows by `charset` ("windows-1252",
// "UTF-16LE", "ibm-850", "Shift_JIS") turned into UTF-8; bytes the set does
// not define become U+FFFD. Nothing when ICU has no such converter.
std::optional<std::string> decode_charset(std::string_view bytes, const char* charset);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

}  // namespace tvl::unicode
