/*
 * Decodes UTF-8 one character at a time and builds validation, white-space trimming, list
 * splitting and the field check around that. The forward walks advance by the length decode_at
 * reports, so their position stays on a character boundary. The views that trim and split_list
 * return point into the caller's bytes and are valid no longer than those are.
 */
#include "text.h"

#include <algorithm>
#include <optional>

namespace tvl_core::text {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The lead byte is read before any length check, so callers must pass i < s.size().
  unsigned char c = b(i);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Stops a sequence cut off by the end of s before its missing bytes are read.
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The lead byte alone lets some bad forms through: E0 80 80 decodes to 0, below min 0x800, and
  // F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of a white-space character ending at s.size(), or 0.
std::size_t white_suffix(std::string_view s) {
  // Needs a non-empty s, or the subtraction wraps; trim checks this before each call.
  std::size_t at = s.size() - 1;
  std::size_t back = 0;
  while (at > 0 && back < 3 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at, ++back;
  auto d = decode_at(s, at);
  // The character must end exactly at the end of s. For a space followed by a stray 0x80 the walk
  // back stops at the space, whose length 1 leaves a byte over, so nothing is trimmed.
  if (d && at + d->len == s.size() && white(d->cp)) return d->len;
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII runs are the common case.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_at(s, i);
    if (!d) return false;
    i += d->len;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    auto d = decode_at(s, 0);
    if (!d || !white(d->cp)) break;
    s.remove_prefix(d->len);
  }
  while (!s.empty()) {
    std::size_t n = white_suffix(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

bool all_white(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = decode_at(s, i);
    if (!d || !white(d->cp)) return false;
    i += d->len;
  }
  return true;
}

std::vector<std::string_view> split_list(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    // "a, , b" gives "a" and "b", while "a,b" stays one piece. After a trailing separator pos
    // equals the size, which substr accepts and answers with an empty piece.
    std::size_t at = value.find(", ", pos);
    std::string_view piece = value.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (!piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace tvl_core::text

namespace tvl_core {

std::optional<RefusalCode> check_fields(Fields fields) {
  for (const WriteField& f : fields) {
    if (!text::valid_utf8(f.tag) || !text::valid_utf8(f.value)) return RefusalCode::FieldNotUtf8;
    // A byte scan is enough here: in valid UTF-8 the bytes of longer characters are all 0x80 or
    // above.
    for (char ch : f.value) {
      auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return RefusalCode::FieldControlChar;
    }
  }
  return std::nullopt;
}

}  // namespace tvl_core
