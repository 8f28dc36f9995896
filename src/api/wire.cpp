/*
 * Takes request targets apart, checks the pairing token and builds small answers for the companion
 * server. The routines hold no state and mostly work on views of the caller's text; bytes are
 * decoded only once a parameter has been found, so an encoded & or = inside a value cannot split
 * it.
 */
#include "api/wire.h"

#include <charconv>

#include "base/text.h"

namespace tvl::api {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      // Two hex digits make one byte: %41 is 4 * 16 + 1 = 65, "A". A % without two hex digits
      // after it falls through and stays as it is, so "50%" decodes to "50%".
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // UTF-8 is checked only after the loop, because one character may be spread over several
  // escapes, as in %C3%A9.
  return text::to_utf8_lossy(out);
}

}  // namespace

std::string_view path_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

std::optional<std::string> query_param(std::string_view target, std::string_view key) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  for (;;) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    // A piece without "=" never matches: for key q, "q&q=5" gives "5", while "q=" gives an empty
    // string rather than nothing.
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) return decode_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // c is unsigned, so the shift gives an index from 0 to 15 even for bytes above 127: 0xE9
      // becomes %E9.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // The length of the token is no secret (64 hex digits); its bytes are.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences pile up in diff and nothing leaves the loop early; one differing bit anywhere
    // keeps it non-zero.
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

bool token_matches(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token) {
  for (const auto& [name, value] : headers) {
    if (text::ascii_iequals(name, kTokenHeader)) return constant_time_equal(value, token);
  }
  return false;
}

std::string error_body(std::string_view message) {
  std::string text(message);
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return dump_json(Json{{"error", text}});
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars takes a leading "-" but no "+", so the plus is dropped here; without the
  // second check "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  // ec catches overflow, such as 9223372036854775808, and text without digits; p short of end
  // catches a tail, as in "12x".
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

}  // namespace tvl::api
