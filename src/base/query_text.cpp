#include "base/query_text.h"

#include <fmt/format.h>

namespace tvl::query_text {

Status check(std::initializer_list<const std::optional<std::string>*> texts) {
  std::size_t bytes = 0;
  for (const auto* t : texts) bytes += *t ? (*t)->size() : 0;
  if (bytes > kMaxBytes) {
    return Error(fmt::format("The search text is too long ({} bytes): a search holds at most {} bytes (4 KiB)", bytes,
                             kMaxBytes));
  }
  // A word is a run of anything but ASCII white space and controls; the
  // tokenisers split at no fewer places, so no search holds more.
  std::size_t words = 0;
  for (const auto* t : texts) {
    if (!*t) continue;
    bool in_word = false;
    for (const char c : **t) {
      const bool gap = c == ' ' || is_control(c);
      if (!gap && !in_word) ++words;
      in_word = !gap;
    }
  }
  if (words > kMaxWords) {
    return Error(fmt::format("The search has too many words ({}): a search holds at most {} words", words, kMaxWords));
  }
  return {};
}

std::string without_controls(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (is_control(out[i])) {
      out[i] = ' ';
    } else if (static_cast<unsigned char>(out[i]) == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) >= 0x80 && static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      out[i] = ' ';
      out[++i] = ' ';
    }
  }
  return out;
}

}  // namespace tvl::query_text
