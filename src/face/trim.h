// ASCII white space trimmed from both ends of a text, as the engine's
// switches and recorded settings are compared. Pure; any thread.
#pragma once

#include <string_view>

namespace tvl::face {

inline std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace tvl::face
