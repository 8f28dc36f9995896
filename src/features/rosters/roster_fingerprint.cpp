/*
 * Builds a digest that is equal for two row sets with the same visible values. Each row becomes
 * one text of length-prefixed values, the texts are sorted, and each is prefixed again before they
 * are joined and hashed. Changing the prefix form, the fields or their order gives the same rows a
 * different fingerprint.
 */
#include "features/rosters/roster_fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace tvl::db::roster {
namespace {

// The length is in bytes. "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; plain
// joining would make both "abc".
void append_value(std::string& out, std::string_view value) {
  out += std::to_string(value.size());
  out += ':';
  out += value;
}

// A missing value and an empty one both give "0:".
void append_optional(std::string& out, const std::optional<std::string>& value) {
  append_value(out, value ? std::string_view(*value) : std::string_view());
}

Result<std::string> sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return Error("SHA-256 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // Two digits per byte, high half first: 0xAF becomes "af", and the 32 bytes of SHA-256 make 64
  // digits.
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::string row_fingerprint_text(const RowValues& r) {
  std::string out;
  append_value(out, r.shortcode);
  append_optional(out, r.first_name);
  append_optional(out, r.last_name);
  append_value(out, r.full_name);
  append_optional(out, r.jersey);
  append_optional(out, r.position);
  append_optional(out, r.team);
  append_optional(out, r.conf);
  append_optional(out, r.league);
  append_value(out, r.prefix);
  append_value(out, r.suffix);
  append_optional(out, r.custom_json);
  append_value(out, std::string_view(r.is_common_code ? "1" : "0"));
  return out;
}

Result<std::string> rows_fingerprint(const std::vector<RowValues>& rows) {
  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& r : rows) texts.push_back(row_fingerprint_text(r));
  // std::string compares as unsigned bytes (char_traits<char>::compare is
  // memcmp), so this is the byte order of the UTF-8 texts.
  std::sort(texts.begin(), texts.end());
  std::string joined;
  // Repeated rows are kept, so a set holding the same row twice differs from one holding it once.
  for (const auto& t : texts) append_value(joined, std::string_view(t));
  return sha256_hex(joined);
}

}  // namespace tvl::db::roster
