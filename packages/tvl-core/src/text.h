// Byte and text helpers shared inside the library: UTF-8 checks, Unicode
// white-space trimming, splitting list values and big-endian access. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_core/field.h"

namespace tvl_core::text {

bool valid_utf8(std::string_view s);
// Trims characters with the Unicode White_Space property at both ends; bytes
// that do not decode are not white space.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);
// Whether every character of s is Unicode white space (true for empty s).
bool all_white(std::string_view s);
// Pieces between ", " separators, empty pieces dropped, no trimming.
std::vector<std::string_view> split_list(std::string_view value);
bool contains(std::string_view hay, std::string_view needle);

inline std::string_view as_text(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::uint16_t be16(ByteView b, std::uint64_t pos) {
  return static_cast<std::uint16_t>((b[pos] << 8) | b[pos + 1]);
}
inline void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void append(Bytes& out, std::string_view s) { append(out, as_bytes(s)); }
inline bool starts_with(ByteView b, std::string_view prefix) {
  return b.size() >= prefix.size() && as_text(b).substr(0, prefix.size()) == prefix;
}

}  // namespace tvl_core::text
