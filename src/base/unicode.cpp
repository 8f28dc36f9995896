/*
 * Applies Unicode rules to UTF-8 text with ICU and turns other encodings into UTF-8. The trim, the
 * word split and the key builder step through the bytes with next_code_point and copy slices of
 * their input, while lower-casing and mark removal go through a UTF-16 UnicodeString and back.
 * Decoding measures first and then converts, except for windows-1252, which uses a table built
 * once from that same general path. ICU takes 32-bit lengths, so inputs must stay below 2 GiB.
 */
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

namespace tvl::unicode {
namespace {

// The next code point at `i` (advancing it); a broken sequence counts as
// one non-space unit so the trim never cuts inside it.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  // U8_NEXT moves `pos` on by at least one byte and sets `c` negative for an ill-formed sequence,
  // so callers test c < 0 before asking for a property.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_numeric(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    const UChar32 c = next_code_point(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  // `end` moves to just past each character that is not a space, so inner spaces survive. For "  a
  // b " start is 2, end becomes 3 and then 5, and the result is "a b". Text of spaces alone leaves
  // end at start and gives an empty string.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    const UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) end = i;
  }
  return std::string(text.substr(start, end - start));
}

std::string to_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string strip_marks(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Should the normalizer fail, the text is used undecomposed: marks already standing alone still
  // go, but a precomposed "ë" stays.
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(u, status);
    if (U_SUCCESS(status)) u = decomposed;
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    const auto type = u_charType(c);
    // After decomposition "Zoë" is Z, o, e, U+0308, and the last is dropped. What remains is not
    // composed again.
    if (type != U_NON_SPACING_MARK && type != U_COMBINING_SPACING_MARK && type != U_ENCLOSING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string lower_alphanumeric_key(std::string_view text) {
  // Broken bytes are U+FFFD after this step, which is neither alphabetic nor numeric and so falls
  // out below. "St. Mary's 2" gives "stmarys2".
  const std::string lower = to_lower(text);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const std::size_t from = i;
    const UChar32 c = next_code_point(lower, i);
    if (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c))) out.append(lower, from, i - from);
  }
  return out;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const UChar32 c = next_code_point(text, i);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    // A word is stored when the space after it is met; further spaces of the run find in_word
    // false and add nothing.
    if (space && in_word) words.emplace_back(text.substr(word_start, at - word_start));
    if (!space && !in_word) word_start = at;
    in_word = !space;
  }
  // The last word has no space after it to trigger the store.
  if (in_word) words.emplace_back(text.substr(word_start));
  return words;
}

namespace {

std::optional<std::string> decode_through_utf16(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  const auto size = static_cast<int32_t>(bytes.size());
  // The first pass only measures.
  const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), size, &status);
  // With no buffer given, an overflow status is the normal answer of the measuring call, though
  // U_FAILURE counts it as a failure.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  // ICU functions return at once when handed a failed status, so the overflow has to be cleared
  // before the second pass.
  status = U_ZERO_ERROR;
  icu::UnicodeString u;
  // The extra unit is room for the terminating NUL, which releaseBuffer then leaves out of the
  // length.
  char16_t* buffer = u.getBuffer(length + 1);
  ucnv_toUChars(converter.get(), buffer, length + 1, bytes.data(), size, &status);
  // Called on failure as well, since the string cannot be used while its buffer is open.
  u.releaseBuffer(U_SUCCESS(status) ? length : 0);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Windows-1252 maps byte by byte, so a large file in it (a roster as a coach
// saves it) is decoded straight into its text, sized first, without the
// UTF-16 copy between and the growing text of the general path: that held
// about nine times the file's size at once. The upper half of the table is
// the converter's own reading of each byte, so both paths read alike.
std::string decode_windows_1252(std::string_view bytes) {
  // Filled on the first call; the language makes that initialisation run once even when threads
  // arrive together.
  static const std::array<std::string, 128> kHigh = [] {
    std::array<std::string, 128> high;
    for (std::size_t b = 0; b < high.size(); ++b) {
      const char byte = static_cast<char>(0x80 + b);
      high[b] = decode_through_utf16(std::string_view(&byte, 1), "windows-1252").value_or("");
    }
    return high;
  }();
  // Sized exactly: "caf" plus the byte E9 counts 3 + 2 = 5, as "é" takes two bytes in UTF-8.
  std::size_t size = 0;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    size += u < 0x80 ? 1 : kHigh[u - 0x80].size();
  }
  std::string out;
  out.reserve(size);
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out.push_back(c);
    } else {
      out += kHigh[u - 0x80];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const char* charset) {
  if (std::string_view(charset) == "windows-1252") return decode_windows_1252(bytes);
  return decode_through_utf16(bytes, charset);
}

std::string utf16_to_utf8(std::u16string_view units) {
  // This constructor only refers to `units` without copying; false says that no NUL need follow
  // them.
  const icu::UnicodeString u(false, units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tvl::unicode
