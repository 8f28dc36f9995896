/*
 * Guards and splits the text of a search. The length check and the word splitter work together:
 * the check counts exactly the words the splitter returns, after the byte cap has bounded how much
 * it must scan. Both cleaning and failure wrapping stand apart and keep no state.
 */
#include "base/query_text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "base/logging.h"

namespace tvl::query_text {

Status check(std::initializer_list<const std::optional<std::string>*> texts) {
  std::size_t bytes = 0;
  // An absent text adds nothing, but the pointers themselves must not be null.
  for (const auto* t : texts) bytes += *t ? (*t)->size() : 0;
  if (bytes > kMaxBytes) {
    return Error(fmt::format("The search text is too long ({} bytes): a search holds at most {} bytes (4 KiB)", bytes,
                             kMaxBytes));
  }
  std::size_t count = 0;
  for (const auto* t : texts) count += *t ? words(**t).size() : 0;
  if (count > kMaxWords) {
    return Error(fmt::format("The search has too many words ({}): a search holds at most {} words", count, kMaxWords));
  }
  return {};
}

// The views point into the caller's buffer, so they must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<std::int32_t>(text.size());
  std::size_t start = 0;
  bool in_word = false;
  for (std::int32_t i = 0; i < size;) {
    const auto at = static_cast<std::size_t>(i);
    UChar32 c = 0;
    // Moves i past the whole sequence, so `at` keeps where it began: in "a", U+00A0, "b" the gap
    // has at = 1 and i = 3, giving "a" and then "b" from 3. A broken sequence sets c negative,
    // which is no gap.
    U8_NEXT(bytes, i, size, c);
    const bool gap = c >= 0 && (c < 0x20 || (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(c));
    if (gap && in_word) out.push_back(text.substr(start, at - start));
    if (!gap && !in_word) start = at;
    in_word = !gap;
  }
  if (in_word) out.push_back(text.substr(start));
  return out;
}

std::string without_controls(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (is_control(out[i])) {
      out[i] = ' ';
    } else if (static_cast<unsigned char>(out[i]) == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) >= 0x80 && static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      out[i] = ' ';
      // Both bytes of a C1 control are replaced, so the length stays the same and no stray half is
      // left as broken UTF-8.
      out[++i] = ' ';
    }
  }
  return out;
}

Error search_failure(std::string_view target, Error engine) {
  // Logged first, since the next line moves the error away.
  logging::warn(target, "a search failed in the database: {}", engine.full());
  return std::move(engine).context(std::string(kSearchFailedText));
}

}  // namespace tvl::query_text
