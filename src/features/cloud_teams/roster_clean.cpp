/*
 * Turns a person as the cloud service sends it into one the roster code can store.
 * clean_cloud_person checks the id, and passes name, jersey number and position through
 * clean_cloud_text, which trims, decodes HTML references and turns blank text into none. A person
 * without a valid id or a name is dropped.
 */
#include "features/cloud_teams/roster_clean.h"

#include <cstdint>

#include "base/text.h"
#include "base/unicode.h"

namespace tvl::features::cloud_teams {
namespace {

// A reference name is at most this long ('&' and ';' not counted).
constexpr std::size_t kMaxReferenceName = 9;

// A digit too large for the base gives -1: 'a' is 10, which is valid in base 16 but not in base
// 10.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// "#65", "#+65", "#x41", "#X+41": the scalar value it names.
std::optional<std::uint32_t> numeric_reference(std::string_view name) {
  if (name.empty() || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    // Checked after every digit, which also prevents overflow: at most 0x10FFFF times 16 plus 15
    // still fits 32 bits.
    if (value > 0x10FFFF) return std::nullopt;
  }
  // Surrogates are not scalar values and have no valid UTF-8 form.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return value;
}

std::optional<std::string> reference_text(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return " ";
  if (auto cp = numeric_reference(name)) {
    std::string s;
    text::append_utf8(s, *cp);
    return s;
  }
  return std::nullopt;
}

bool valid_person_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPersonIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    // The limit just admits "#x+10FFFF", which has 9 characters. It also keeps a lone '&' from
    // pairing with a far-off ';'.
    if (semi != std::string_view::npos && semi - i - 1 <= kMaxReferenceName) {
      if (auto replaced = reference_text(text.substr(i + 1, semi - i - 1))) {
        out += *replaced;
        // Decoding is a single pass, so "&amp;lt;" becomes "&lt;" and not "<".
        i = semi + 1;
        continue;
      }
    }
    // Not a reference: the '&' stays and only one character is passed, so in "a & b&lt;" the later
    // reference is still found.
    out += '&';
    ++i;
  }
  return out;
}

std::optional<std::string> clean_cloud_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The second trim is needed because decoding can create spaces: "&nbsp;" becomes a blank and
  // then counts as no text.
  std::string t = unicode::trim_white_space(decode_html_entities(unicode::trim_white_space(*text)));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<CleanPerson> clean_cloud_person(const features::cloud::Person& person) {
  CleanPerson p;
  p.person_id = unicode::trim_white_space(person.person_id);
  if (!valid_person_id(p.person_id)) return std::nullopt;
  auto name = clean_cloud_text(person.name);
  if (!name) return std::nullopt;
  p.name = std::move(*name);
  p.jersey = clean_cloud_text(person.jersey_number);
  p.position = clean_cloud_text(person.position);
  if (const auto& url = person.headshot_url) {
    std::string t = unicode::trim_white_space(*url);
    // The service's "pending" is a placeholder and is treated as no headshot. The URL is trimmed
    // but not decoded.
    if (!t.empty() && t != "pending") p.headshot_url = std::move(t);
  }
  return p;
}

}  // namespace tvl::features::cloud_teams
