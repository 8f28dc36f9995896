/*
 * Parses a version by cutting it from the right: build text, then pre-release text, then the three
 * numbers. Each piece is checked as it is cut, and a refusal quotes the whole input.
 */
#include "base/semver.h"

#include <cctype>
#include <charconv>

namespace tvl {
namespace {

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // "<=" lets a trailing dot be seen: for "a." the last round starts at 2, finds an empty
  // identifier and refuses it.
  while (start <= s.size()) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == s.npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
    }
    // Refuses "01" but takes "0" and "0a".
    if (numeric_no_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == s.npos) break;
    start = dot + 1;
  }
  return true;
}

Result<std::uint64_t> number(std::string_view s, std::string_view text) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return Error("invalid version: " + std::string(text));
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return Error("invalid version: " + std::string(text));
  return v;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build goes first because it may hold a dash: "1.0.0+a-b" has build "a-b" and no
  // pre-release.
  if (auto plus = core.find('+'); plus != core.npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return Error("invalid version: " + std::string(text));
    core = core.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
  if (auto dash = core.find('-'); dash != core.npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return Error("invalid version: " + std::string(text));
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == core.npos ? core.npos : core.find('.', d1 + 1);
  if (d1 == core.npos || d2 == core.npos) return Error("invalid version: " + std::string(text));
  v.major = TRY(number(core.substr(0, d1), text));
  v.minor = TRY(number(core.substr(d1 + 1, d2 - d1 - 1), text));
  v.patch = TRY(number(core.substr(d2 + 1), text));
  return v;
}

}  // namespace tvl
