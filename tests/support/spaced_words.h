// Search texts for the tests of the query caps: words joined by the Unicode
// spaces a search splits at besides the ASCII ones.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tvl::test {

// No-break space, em space, ideographic space, each alone, and the three
// with the line separator in turn.
inline const std::vector<std::pair<const char*, std::vector<std::string>>>& unicode_space_joins() {
  static const std::vector<std::pair<const char*, std::vector<std::string>>> joins = {
      {"U+00A0", {"\xC2\xA0"}},
      {"U+2003", {"\xE2\x80\x83"}},
      {"U+3000", {"\xE3\x80\x80"}},
      {"a mix", {"\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80", "\xE2\x80\xA8"}},
  };
  return joins;
}

// `n` words "ab" joined by the spaces of `sep` in turn (as many as 4 KiB
// holds for none), the last lengthened with "b" to `bytes` in all.
inline std::string spaced_words(const std::vector<std::string>& sep, std::size_t n, std::size_t bytes = 0) {
  std::string out;
  for (std::size_t i = 0; n == 0 ? out.size() + sep[i % sep.size()].size() + 2 <= 4096 : i < n; ++i)
    out += (i > 0 ? sep[i % sep.size()] : "") + "ab";
  if (out.size() < bytes) out.append(bytes - out.size(), 'b');
  return out;
}

}  // namespace tvl::test
