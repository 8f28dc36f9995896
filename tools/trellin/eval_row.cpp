/*
 * Parses the JSON text of one row in a single forward pass by recursive descent. The methods share
 * one position, pos_: token methods move it past what they read, value methods skip whitespace and
 * check the type first, and the container methods call back into lambdas that store the values in
 * the record. The first fault ends the parse and is handed up through the callers. Its column is
 * derived from pos_, so moving the position before or after raising a fault changes the message.
 * Unknown keys are allowed, but their values must still be well-formed.
 */
#include "eval_row.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

namespace trellin {
namespace {

using tvl::Error;
using tvl::Result;
using tvl::Status;

// Deep nesting can only come from ignored values; refuse it rather than
// recurse without bound.
constexpr int kMaxDepth = 128;

// The order matters: read_struct passes the index of the matching key to the switch in row(), and
// a row written as an array gives its values in this order.
constexpr std::array<std::string_view, 5> kRowKeys = {"row_id", "image_path", "bbox_norm", "ground_truth_sid",
                                                      "candidates"};
// The indexes match the switch in candidate(), whose default case takes the last key.
constexpr std::array<std::string_view, 3> kCandidateKeys = {"sid", "category_id", "clusters"};

// A number as written. Integers keep their exact value when they fit in 64
// signed bits; a larger positive integer is kept apart so that it can be
// named as an out-of-range value, while a smaller negative one counts as a
// decimal.
struct Number {
  // 9223372036854775807 is kInteger, 9223372036854775808 is kBigPositive and -9223372036854775809
  // is kDecimal.
  enum class Kind { kInteger, kBigPositive, kDecimal };
  Kind kind = Kind::kInteger;
  // Meaningful for kInteger only.
  std::int64_t integer = 0;
  // A view into the reader's input without a terminating NUL, which is why it is copied before
  // strtod sees it.
  std::string_view text;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit; hex4 turns that into a fault.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte carries the length mark and the top bits, each later byte six more bits. U+00E9
// takes the second branch: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. Surrogates are not checked
// here; string_token refuses or combines them before the call.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Shortest text that reads back as the same double, always with a decimal
// point or an exponent so that it reads as a decimal.
std::string shortest(double d) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // 100.0 is converted to "100" and becomes "100.0". The n in the set keeps "inf" and "nan" from
  // getting a suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// A decoded string as the reader's messages show it: quoted, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not pass for control characters and are copied
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

class Reader {
 public:
  // The text is viewed, not copied, and must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // read_struct either reports a fault or has called back once for each key, so a row that is
  // returned had a value for all five.
  Result<EvalRow> row() {
    EvalRow row;
    TRY(read_struct("EvalRow", kRowKeys, 1, [&](std::size_t field) -> Status {
      switch (field) {
        case 0:
          row.row_id = TRY(read_string("a string"));
          break;
        case 1:
          row.image_path = TRY(read_string("path string"));
          break;
        case 2:
          TRY(read_tuple(4, "an array of length 4", "an array of length 4", [&](std::size_t i) -> Status {
            row.bbox_norm[i] = TRY(read_f64());
            return {};
          }));
          break;
        case 3:
          row.ground_truth_sid = TRY(read_i64());
          break;
        default:
          TRY(read_sequence("a sequence", [&]() -> Status {
            row.candidates.push_back(TRY(candidate()));
            return {};
          }));
      }
      return {};
    }));
    skip_ws();
    // Without this check a second value after the row would be dropped silently.
    if (!at_end()) return fail_here("trailing characters");
    return row;
  }

 private:
  Result<EvalCandidate> candidate() {
    EvalCandidate c;
    // Depth 3 counts the row, its candidates array and this record; the value of an unknown key in
    // here is skipped at depth 4.
    TRY(read_struct("EvalCandidate", kCandidateKeys, 3, [&](std::size_t field) -> Status {
      switch (field) {
        case 0:
          c.sid = TRY(read_i64());
          break;
        case 1:
          c.category_id = TRY(read_i64());
          break;
        default:
          TRY(read_sequence("a sequence", [&]() -> Status {
            tvl::processing::detect::ColorCluster cluster;
            // The conditional selects the member to assign: [255, 12] gives rgb 255 and
            // sample_count 12.
            TRY(read_tuple(2, "a tuple of size 2", "a tuple of size 2", [&](std::size_t i) -> Status {
              (i == 0 ? cluster.rgb : cluster.sample_count) = TRY(read_i64());
              return {};
            }));
            c.clusters.push_back(cluster);
            return {};
          }));
      }
      return {};
    }));
    return c;
  }

  // ---- positions and faults

  bool at_end() const { return pos_ >= text_.size(); }
  // Has no bounds check; callers must have ruled out at_end().
  char peek() const { return text_[pos_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // Columns count bytes from 1, so a two-byte UTF-8 character takes two. The line is fixed, and a
  // newline in the whitespace does not restart the count.
  Error fail_at(std::string_view description, std::size_t column) const {
    return Error(fmt::format("{} at line 1 column {}", description, column));
  }
  // At the byte about to be read, or at the last byte when the text ran out.
  Error fail_here(std::string_view description) const {
    // With 10 bytes of text, a fault at pos_ 4 is reported at column 5, and one at the end at
    // column 10.
    return fail_at(description, at_end() ? text_.size() : pos_ + 1);
  }
  // At the last byte read: the end of the token the fault is about.
  Error fail_after(std::string_view description) const { return fail_at(description, pos_); }

  // ---- tokens

  Result<std::string> string_token() {
    // Callers have checked that the quote is there, so it is stepped over unseen.
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing a string");
      // Unsigned for the comparison with 0x20 below, which bytes from 0x80 up would otherwise
      // satisfy where char is signed.
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail_here("EOF while parsing a string");
      const char e = peek();
      // Moving on before the switch makes fail_after point at the escape letter itself.
      ++pos_;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t cp = TRY(hex4());
          // A low half is valid only directly after a high half, and the branch below consumes it
          // there.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_after("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Near the end of the text substr returns fewer than two bytes, which compare unequal,
            // so a cut-off pair is refused without reading past the end.
            if (text_.substr(pos_, 2) != "\\u") return fail_after("lone leading surrogate in hex escape");
            pos_ += 2;
            const std::uint32_t low = TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail_after("invalid unicode code point");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail_after("invalid escape");
      }
    }
  }

  // Starts after the u. A bad digit is reported at its own column because pos_ has not moved past
  // it yet.
  Result<std::uint32_t> hex4() {
    std::uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const int v = hex_value(peek());
      if (v < 0) return fail_here("invalid escape");
      cp = cp * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return cp;
  }

  // Checks the JSON grammar by hand first and converts afterwards, as from_chars and strtod have
  // rules of their own. The token ends at the first byte that cannot continue it, and the caller
  // decides whether that byte may follow.
  Result<Number> number_token() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end()) return fail_here("EOF while parsing a value");
    // A leading zero stands alone: in 012 the token is 0, and the caller then meets 1 where it
    // wants a separator.
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return fail_here("invalid number");
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      ++pos_;
      if (at_end() || !is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    Number n;
    n.text = text_.substr(start, pos_ - start);
    // The notation decides, not the value: 1.0 and 1e2 are decimals, so read_i64 refuses them.
    if (!integral) {
      n.kind = Number::Kind::kDecimal;
      return n;
    }
    // The grammar is already checked, so the failure left to expect here is a value outside 64
    // signed bits.
    const auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), n.integer);
    if (ec == std::errc() && ptr == n.text.data() + n.text.size()) {
      n.kind = Number::Kind::kInteger;
    } else {
      n.kind = negative ? Number::Kind::kDecimal : Number::Kind::kBigPositive;
    }
    return n;
  }

  // The number's value as a double; called right after its token.
  Result<double> number_value(const Number& n) {
    if (n.kind == Number::Kind::kInteger) return static_cast<double>(n.integer);
    const std::string copy(n.text);
    const double d = std::strtod(copy.c_str(), nullptr);
    // 1e999 overflows to infinity and is refused; a magnitude too small for a double is no fault.
    if (std::isinf(d)) return fail_after("number out of range");
    return d;
  }

  // The fault lies at the first byte that differs: trux fails at the x. What follows a complete
  // word is left to the caller.
  Status literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != expected) return fail_here("expected ident");
      ++pos_;
    }
    return {};
  }

  // ---- values

  // The type fault for the value that starts here, once that value has been
  // read far enough to name it.
  Error unexpected(std::string_view expected) {
    auto type_fault = [&](std::string_view found) {
      return fmt::format("invalid type: {}, expected {}", found, expected);
    };
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value");
    switch (peek()) {
      case '[':
        // The opening byte is enough to name the type, so the contents are not read and a syntax
        // fault inside them is not the one reported.
        return fail_here(type_fault("sequence"));
      case '{':
        return fail_here(type_fault("map"));
      case '"': {
        // A broken string yields its own syntax fault, which takes precedence over the wrong type.
        auto s = string_token();
        if (!s) return std::move(s).error();
        return fail_after(type_fault("string " + quoted(*s)));
      }
      case 't':
      case 'f': {
        const bool value = peek() == 't';
        if (auto st = literal(value ? "true" : "false"); !st) return std::move(st).error();
        return fail_after(type_fault(value ? "boolean `true`" : "boolean `false`"));
      }
      case 'n': {
        if (auto st = literal("null"); !st) return std::move(st).error();
        return fail_after(type_fault("null"));
      }
      default:
        break;
    }
    // A byte that starts no JSON value is a syntax fault rather than a type fault.
    if (peek() != '-' && !is_digit(peek())) return fail_here("expected value");
    auto n = number_token();
    if (!n) return std::move(n).error();
    return fail_after(type_fault(describe(*n)));
  }

  // Decimals are shown by value, not as written: 1.50 becomes 1.5 and 1e2 becomes 100.0. A big
  // positive integer keeps its own digits, since a double would round them.
  std::string describe(const Number& n) {
    switch (n.kind) {
      case Number::Kind::kInteger:
        return fmt::format("integer `{}`", n.integer);
      case Number::Kind::kBigPositive:
        return fmt::format("integer `{}`", n.text);
      case Number::Kind::kDecimal:
        break;
    }
    const std::string copy(n.text);
    return fmt::format("floating point `{}`", shortest(std::strtod(copy.c_str(), nullptr)));
  }

  bool number_starts() const { return !at_end() && (peek() == '-' || is_digit(peek())); }

  Result<std::string> read_string(std::string_view expected) {
    skip_ws();
    if (at_end() || peek() != '"') return unexpected(expected);
    return string_token();
  }

  // Three outcomes for a number: 7 is returned, 9223372036854775808 is an invalid value and 3.5 an
  // invalid type. Anything else goes to unexpected, which names what was found.
  Result<std::int64_t> read_i64() {
    skip_ws();
    if (!number_starts()) return unexpected("i64");
    const Number n = TRY(number_token());
    switch (n.kind) {
      case Number::Kind::kInteger:
        return n.integer;
      case Number::Kind::kBigPositive:
        return fail_after(fmt::format("invalid value: integer `{}`, expected i64", n.text));
      case Number::Kind::kDecimal:
        break;
    }
    // For 1e999 this returns the range fault before describe could print the value as inf.
    TRY(number_value(n));  // an unreadable magnitude is reported as such
    return fail_after(fmt::format("invalid type: {}, expected i64", describe(n)));
  }

  // Integers are accepted as well: 1 reads as 1.0, and one beyond 64 bits is converted through
  // strtod.
  Result<double> read_f64() {
    skip_ws();
    if (!number_starts()) return unexpected("f64");
    const Number n = TRY(number_token());
    return number_value(n);
  }

  // Any JSON value, checked for syntax and dropped.
  Status skip_value(int depth) {
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value");
    // An ignored value of the row starts at depth 2, so 127 nested levels fit. The test comes
    // before the type is looked at and therefore stops scalars too.
    if (depth > kMaxDepth) return fail_here("recursion limit exceeded");
    switch (peek()) {
      case '"':
        TRY(string_token());
        return {};
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '[':
        // The empty text is not shown: it is meant for a missing bracket, and the bracket has just
        // been seen.
        return read_sequence("", [&]() -> Status { return skip_value(depth + 1); });
      case '{': {
        ++pos_;
        return read_members([&](std::string_view, std::size_t) -> Status { return skip_value(depth + 1); });
      }
      default:
        break;
    }
    if (!number_starts()) return fail_here("expected value");
    // The number is scanned but not converted, so 1e999 passes in an ignored value.
    TRY(number_token());
    return {};
  }

  // Elements of an array of any length; `element` reads one.
  template <typename Element>
  Status read_sequence(std::string_view expected, Element&& element) {
    skip_ws();
    if (at_end() || peek() != '[') return unexpected(expected);
    ++pos_;
    for (std::size_t i = 0;; ++i) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      // Only elements after the first have a comma before them.
      if (i > 0) {
        if (peek() != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        skip_ws();
        // Caught here because element() would otherwise report the bracket as a bad value.
        if (!at_end() && peek() == ']') return fail_here("trailing comma");
      }
      TRY(element());
    }
  }

  // Exactly n elements; `element(i)` reads the i-th.
  template <typename Element>
  Status read_tuple(std::size_t n, std::string_view expected, std::string_view length_expected, Element&& element) {
    skip_ws();
    if (at_end() || peek() != '[') return unexpected(expected);
    ++pos_;
    for (std::size_t i = 0; i < n; ++i) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        // For the box, [1, 2] gives "invalid length 2, expected an array of length 4", at the
        // column of the closing bracket.
        return fail_after(fmt::format("invalid length {}, expected {}", i, length_expected));
      }
      if (i > 0) {
        if (peek() != ',') return fail_here("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') return fail_here("trailing comma");
      }
      TRY(element(i));
    }
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    // With n elements read, a comma means either a trailing comma or one value too many. Stepping
    // over it puts the fault at the extra value.
    if (peek() == ',') {
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == ']') return fail_here("trailing comma");
    }
    return fail_here("trailing characters");
  }

  // The members of an object whose "{" has been read; `member(key, column)`
  // reads the value after the ":", the column being that of the key's
  // closing quote.
  template <typename Member>
  Status read_members(Member&& member) {
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') return fail_here("key must be a string");
      const std::string key = TRY(string_token());
      // Saved now because reading the value moves pos_. The index after the closing quote equals
      // the quote's column counted from 1.
      const std::size_t key_end = pos_;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') return fail_here("expected `:`");
      ++pos_;
      // The key lives for this iteration only, so member must not keep the view it gets.
      TRY(member(key, key_end));
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      if (peek() != ',') return fail_here("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == '}') return fail_here("trailing comma");
    }
  }

  // A record given as an object with `keys` or as an array of its values in
  // that order; `field(i)` reads the value of keys[i].
  template <std::size_t N, typename Field>
  Status read_struct(std::string_view name, const std::array<std::string_view, N>& keys, int depth, Field&& field) {
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value");
    if (peek() == '[') {
      // Without keys nothing can be duplicated, unknown or missing, so the length check of
      // read_tuple suffices and depth is not needed.
      return read_tuple(N, "", fmt::format("struct {} with {} elements", name, N), field);
    }
    if (peek() != '{') return unexpected(fmt::format("struct {}", name));
    ++pos_;
    std::array<bool, N> seen{};
    TRY(read_members([&](std::string_view key, std::size_t key_end) -> Status {
      for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] != key) continue;
        if (seen[i]) return fail_at(fmt::format("duplicate field `{}`", key), key_end);
        seen[i] = true;
        return field(i);
      }
      // Unknown keys are not recorded, so repeating one is no fault.
      return skip_value(depth + 1);
    }));
    for (std::size_t i = 0; i < N; ++i) {
      // Runs once the closing brace is read and names the first absent key in the order of keys:
      // an empty row object reports row_id, at the column of the brace.
      if (!seen[i]) return fail_after(fmt::format("missing field `{}`", keys[i]));
    }
    return {};
  }

  std::string_view text_;
  // Index of the next byte to read, at most text_.size(). Read as a column counted from 1, the
  // same number names the last byte consumed, which fail_after relies on.
  std::size_t pos_ = 0;
};

}  // namespace

// A reader serves one row, since row() does not reset the position.
Result<EvalRow> parse_eval_row(std::string_view text) { return Reader(text).row(); }

}  // namespace trellin
