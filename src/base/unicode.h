// Unicode text rules through ICU: the White_Space trim, full lower-casing and
// the alphanumeric test. Inputs are UTF-8; invalid sequences are kept as
// they are by the trim and replaced by U+FFFD by the case mapping. Pure and
// callable from any thread.
#pragma once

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

}  // namespace tvl::unicode
