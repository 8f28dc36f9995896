/*
 * Walks byte strings as UTF-8 and does ASCII work that ignores the locale. sequence_length is the
 * one decoder: is_valid_utf8, to_utf8_lossy and escape_controls step through their input with it.
 * For a broken sequence it still reports at least one matched byte, and that is what moves the
 * repairing loops on. The other functions look at single bytes or compute them, and nothing is
 * shared between calls.
 */
#include "base/text.h"

namespace tvl::text {
namespace {

// The length of the well-formed sequence at `i` (1 to 4), or 0 when the
// bytes there do not start one. Follows the table of well-formed byte
// sequences, so overlong forms and surrogates are refused.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* matched) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  *matched = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte alone; later bytes take the full 80 to BF. After E0 the
  // second byte starts at A0, so E0 80 80 (an overlong form) stops with one byte matched. After ED
  // it ends at 9F, which shuts out the surrogates, and after F4 at 8F, which ends the range at
  // U+10FFFF.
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
    return 0;
  }
  std::size_t j = i + 1;
  std::size_t done = 0;
  // Running out of text counts as a broken sequence: E2 82 at the end needs two more bytes, finds
  // one, and gives 0 with `matched` at 2.
  while (done < need && j < s.size()) {
    const unsigned char b = byte(j);
    const unsigned char l = done == 0 ? lo : 0x80, h = done == 0 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++j;
    ++done;
  }
  *matched = j - i;
  return done == need ? need + 1 : 0;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[limit] is the first byte left out, and it exists because the text is longer than
  // max_bytes. While it is a continuation byte the cut lies inside a character and moves back.
  // With "Zoë" (5A 6F C3 AB) and 3 bytes allowed, AB moves the cut to 2 and the answer is "Zo".
  std::size_t limit = max_bytes;
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return text.substr(0, limit);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t matched = 0;
    const std::size_t len = sequence_length(s, i, &matched);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::optional<char> json_short_escape(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00EB gives C0|03 and 80|2B, so C3 AB. Surrogates are not filtered here; a caller has to
    // join a pair first.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < s.size()) {
    // Maximal-subpart replacement: a broken sequence becomes one U+FFFD and
    // decoding resumes at the first byte that could not continue it.
    std::size_t matched = 0;
    const std::size_t len = sequence_length(s, i, &matched);
    if (len == 0) {
      out += kReplacement;
      // E2 82 41 becomes one U+FFFD followed by "A": the two matched bytes go together and the 41
      // is read afresh.
      i += matched;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Through unsigned char both indexes stay within 0 to 15; a negative char would index outside
    // the table.
    const auto c = static_cast<unsigned char>(byte);
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t matched = 0;
    const std::size_t len = sequence_length(text, i, &matched);
    const std::size_t take = len == 0 ? matched : len;
    // A stray byte of 0x80 to 0xFF is a control to a terminal that reads
    // 8-bit codes, as are the UTF-8 forms of C1.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (len == 0 || c1) {
      // Both bytes of a C1 character are written out, so U+009B (C2 9B) becomes \xc2\x9b.
      for (std::size_t k = 0; k < take; ++k) hex(text[i + k]);
    } else if (c < 0x20 || c == 0x7F || c == '\\') {
      // The backslash is escaped too, so that a literal \x41 in the input comes out as \x5cx41 and
      // cannot be taken for an escape made here.
      hex(text[i]);
    } else {
      out.append(text.substr(i, len));
    }
    i += take;
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tvl::text
