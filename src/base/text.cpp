#include "base/text.h"


namespace tvl::text {

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal-subpart replacement: a broken sequence becomes one U+FFFD and
    // decoding resumes at the first byte that could not continue it.
    std::size_t j = i + 1;
    std::size_t done = 0;
    while (done < need && j < s.size()) {
      unsigned char b = byte(j);
      unsigned char l = done == 0 ? lo : 0x80, h = done == 0 ? hi : 0xBF;
      if (b < l || b > h) break;
      ++j;
      ++done;
    }
    if (done == need) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

}  // namespace tvl::text
