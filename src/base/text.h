// Text helpers shared by every folder: UTF-8 checks and repair, ASCII case
// folding. Pure and callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tvl::text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Bytes from files and child processes as UTF-8, every invalid sequence
// replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `cp` (a code point up to U+10FFFF) appended as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The character a JSON string's one-letter escape (the letter after "\\")
// stands for, or nothing for `u` and for a letter JSON does not know.
std::optional<char> json_short_escape(char letter);

// `text` with control characters (C0, DEL, C1 in its UTF-8 form), bytes
// that are not well-formed UTF-8 and backslashes written as \xNN: outside
// text made safe for a log line or a terminal.
std::string escape_controls(std::string_view text);

// Only the ASCII capitals folded to lower case; every other byte (UTF-8
// included) kept as it is.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);

// Without the ASCII white space (space, tab, line breaks) at both ends.
std::string_view trim_ascii_space(std::string_view text);
// The same text but for ASCII letter case.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tvl::text
