// The texts of one search, read the same way by every search: the caps on
// their length and words, checked before any is tokenised, and control
// characters (NUL included) read as spaces. Pure and callable from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tvl::query_text {

// What one search may hold in all its texts together.
inline constexpr std::size_t kMaxWords = 64;
inline constexpr std::size_t kMaxBytes = 4096;

// Refuses the texts of one search past kMaxBytes or kMaxWords, with a text
// that names the cap. Costs one pass over the texts.
Status check(std::initializer_list<const std::optional<std::string>*> texts);

// True for a character a search reads as a space: C0 controls, DEL.
inline bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// `text` with every control character (C0, DEL, C1 in its UTF-8 form)
// replaced by a space, so that no word holds one.
std::string without_controls(std::string_view text);

}  // namespace tvl::query_text
