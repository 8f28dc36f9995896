// Small text helpers of the evaluation tool: UTF-8 checking, trimming of
// Unicode white space and CSV field quoting. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace trellin {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` (valid UTF-8) without the characters of the Unicode White_Space
// property at either end.
std::string_view trim_unicode_space(std::string_view text);

// The field as it goes into a CSV row: unchanged unless it holds a comma, a
// double quote, CR or LF, in which case it is quoted with inner quotes doubled.
std::string csv_field(std::string_view field);

}  // namespace trellin
