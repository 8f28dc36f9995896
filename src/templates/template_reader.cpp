// The stored template-set reader. Stored sets are read from their text by a
// small strict JSON parser that keeps where each value ends, so every refusal
// can name its line and column. A set the page sends is read by the generated
// reader, with the same words.
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "base/json.h"
#include "base/text.h"
#include "templates/template_set.h"

namespace tvl::templates {
namespace {

// Stands for an offset that was never recorded; place answers it with an empty string, so the
// message simply carries no position.
constexpr std::size_t kNoPlace = std::numeric_limits<std::size_t>::max();

// Node and Member contain each other. This works because Node holds members through a vector,
// which may be declared on a type that is still incomplete, while Member holds its Node by value
// and so must come second.
struct Node;
struct Member;

// One parsed JSON value; the fields that do not belong to its kind keep their defaults. Numbers
// stay as written, so the Decoder can tell 5 from 5.0 and do its own range check. Members keep
// their order and their repeats, which lets the Decoder refuse a key given twice.
struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's value or a number's literal
  std::vector<Node> items;
  std::vector<Member> members;
  std::size_t end = kNoPlace;  // offset of the value's last character
};

struct Member {
  std::string key;
  std::size_t key_end = kNoPlace;  // offset of the key's closing quote
  Node value;
};

// " at line L column C" for the character at `offset`; past the end names the
// place right after the last character. Columns count characters.
std::string place(std::string_view text, std::size_t offset) {
  if (offset == kNoPlace) return {};
  std::size_t line = 1, col = 1;
  const std::size_t upto = std::min(offset, text.size());
  for (std::size_t i = 0; i < upto; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      col = 1;
    } else if ((byte & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) do not move the column, so a two-byte letter such as é
      // counts once.
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

// Recursive descent over s_ with a single cursor, i_: value looks at the first character and picks
// the reader, and a reader that succeeds leaves i_ just after what it read. The first error
// travels up through TRY and ends the parse; nothing is skipped or retried.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Node> document() {
    Node root = TRY(value(0));
    skip_ws();
    // Only white space may follow the root value; without this test "{} x" would be accepted.
    if (i_ < s_.size()) return fail("trailing characters", i_);
    return root;
  }

 private:
  Error fail(std::string_view what, std::size_t at) const { return Error(std::string(what) + place(s_, at)); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  Result<Node> value(std::size_t depth) {
    skip_ws();
    if (i_ >= s_.size()) return fail("EOF while parsing a value", i_);
    // Arrays and objects call back into value with depth + 1, so this test bounds the recursion
    // and turns very deep nesting into an error instead of an exhausted stack. The root is depth
    // 0, and a value at exactly kMaxJsonDepth still passes.
    if (depth > kMaxJsonDepth) return fail("recursion limit exceeded", i_);
    const char c = s_[i_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      Node n;
      n.kind = Node::Kind::String;
      n.text = TRY(string());
      n.end = i_ - 1;
      return n;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (auto [word, kind, flag] : {std::tuple{std::string_view("true"), Node::Kind::Bool, true},
                                    std::tuple{std::string_view("false"), Node::Kind::Bool, false},
                                    std::tuple{std::string_view("null"), Node::Kind::Null, false}}) {
      // Only the word's own length is compared, so "truex" reads as true here; the x is then
      // refused by the caller, which expects a separator, a closing bracket or the end of the
      // text.
      if (s_.substr(i_, word.size()) == word) {
        Node n;
        n.kind = kind;
        n.boolean = flag;
        i_ += word.size();
        n.end = i_ - 1;
        return n;
      }
    }
    return fail("expected value", i_);
  }

  Result<Node> number() {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    // Moves i_ over a run of digits and returns its length; 0 means a digit was required and
    // missing, as in "-", "1." or "1e".
    auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - from;
    };
    // A leading 0 stands alone. For "012" the number ends after the 0, and the caller then refuses
    // the 1.
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      return fail("invalid number", i_);
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (digits() == 0) return fail("invalid number", i_);
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return fail("invalid number", i_);
    }
    Node n;
    n.kind = Node::Kind::Number;
    // The text is kept without conversion, so no precision is lost and overflow is left to the
    // Decoder.
    n.text = std::string(s_.substr(start, i_ - start));
    n.end = i_ - 1;
    return n;
  }

  Result<std::uint32_t> hex4() {
    // All four digits are checked for at once, so the loop can index s_ without further tests.
    if (i_ + 4 > s_.size()) return fail("EOF while parsing a string", s_.size());
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      const char h = s_[i_];
      // Each digit shifts the earlier ones up by four bits: 00e9 ends as 0xE9, or 233.
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return fail("invalid escape", i_);
      }
    }
    return v;
  }

  // At the opening quote; leaves i_ after the closing one.
  Result<std::string> string() {
    const std::size_t open = i_++;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
      const char c = s_[i_];
      if (c == '"') break;
      // The cast matters where char is signed: bytes of multi-byte characters would be negative
      // there and would be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return fail("EOF while parsing a string", i_);
      const char e = s_[i_++];
      if (const auto plain = text::json_short_escape(e)) {
        out += *plain;
        continue;
      }
      switch (e) {
        case 'u': {
          std::uint32_t cp = TRY(hex4());
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return fail("lone leading surrogate in hex escape", i_ - 1);
            i_ += 2;
            const std::uint32_t low = TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
            // The leading half gives the upper ten bits and the trailing half the lower ten: D83D
            // and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape", i_ - 1);
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape", i_ - 1);
      }
    }
    ++i_;
    // Raw bytes are copied unchecked in the loop, so the finished value is tested as a whole. No
    // single bad byte is known by then, and the error names the opening quote.
    if (!text::is_valid_utf8(out)) return fail("invalid unicode code point", open);
    return out;
  }

  Result<Node> array(std::size_t depth) {
    Node n;
    n.kind = Node::Kind::Array;
    ++i_;
    skip_ws();
    // The empty array is handled before the loop, because the loop expects a value after the
    // opening bracket and after each comma; that is also why "[1,]" is refused.
    if (i_ < s_.size() && s_[i_] == ']') {
      n.end = i_++;
      return n;
    }
    while (true) {
      n.items.push_back(TRY(value(depth + 1)));
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing a list", i_);
      if (s_[i_] == ']') break;
      if (s_[i_] != ',') return fail("expected `,` or `]`", i_);
      ++i_;
    }
    // i_ is at the closing bracket: it is recorded as the last character, then stepped over.
    n.end = i_++;
    return n;
  }

  Result<Node> object(std::size_t depth) {
    Node n;
    n.kind = Node::Kind::Object;
    ++i_;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      n.end = i_++;
      return n;
    }
    while (true) {
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
      if (s_[i_] != '"') return fail("key must be a string", i_);
      Member m;
      m.key = TRY(string());
      // string has moved past the closing quote, so the quote is one back. The Decoder reports a
      // repeated key at this place.
      m.key_end = i_ - 1;
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
      if (s_[i_] != ':') return fail("expected `:`", i_);
      ++i_;
      m.value = TRY(value(depth + 1));
      // Repeated keys are not refused here; that is left to the Decoder, which knows the names
      // that matter.
      n.members.push_back(std::move(m));
      skip_ws();
      if (i_ >= s_.size()) return fail("EOF while parsing an object", i_);
      if (s_[i_] == '}') break;
      if (s_[i_] != ',') return fail("expected `,` or `}`", i_);
      ++i_;
    }
    n.end = i_++;
    return n;
  }

  // A view of the caller's text, which must outlive the parser; the nodes hold their own copies of
  // strings.
  std::string_view s_;
  std::size_t i_ = 0;
};

// Goes by spelling, not value: 5.0 and 1e3 count as floating point although both are whole, so
// neither is accepted as a version.
bool is_float_literal(const std::string& t) { return t.find_first_of(".eE") != std::string::npos; }

// The value as the refusal names it: `string "x"`, `integer `5``, ...
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return fmt::format("boolean `{}`", n.boolean ? "true" : "false");
    case Node::Kind::Number:
      return fmt::format("{} `{}`", is_float_literal(n.text) ? "floating point" : "integer", n.text);
    case Node::Kind::String:
      return fmt::format("string {}", Json(n.text).dump());
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "value";
}

// Stored sets keep reading when a later version added a key.
class Decoder {
 public:
  // Must be the text the nodes were parsed from, since their offsets are turned into lines and
  // columns against it.
  explicit Decoder(std::string_view text) : text_(text) {}

  // Takes a set in two forms: an object with named keys, or an array of exactly three values in
  // the order version, joiner, fields. So [1, ", ", []] reads the same as an object with version
  // 1, joiner ", " and no fields.
  Result<TemplateSet> set(const Node& n) {
    TemplateSet out;
    if (n.kind == Node::Kind::Array) {
      if (n.items.size() != 3) return length_error(n, "struct TemplateSet with 3 elements");
      out.version = TRY(version(n.items[0]));
      out.joiner = TRY(text_value(n.items[1]));
      out.fields = TRY(fields(n.items[2]));
      return out;
    }
    if (n.kind != Node::Kind::Object) return type_error(n, "struct TemplateSet");
    bool seen[3] = {false, false, false};
    for (const Member& m : n.members) {
      int k = m.key == "version" ? 0 : m.key == "joiner" ? 1 : m.key == "fields" ? 2 : -1;
      // An unknown key is passed over before the repeat test, so it may occur twice and hold any
      // valid JSON.
      if (k < 0) continue;
      // Tested before the value is read, so a second "version" is reported as a duplicate even
      // when its value has the wrong type.
      if (seen[k]) return at(fmt::format("duplicate field `{}`", m.key), m.key_end);
      seen[k] = true;
      if (k == 0) out.version = TRY(version(m.value));
      if (k == 1) out.joiner = TRY(text_value(m.value));
      if (k == 2) out.fields = TRY(fields(m.value));
    }
    static constexpr std::string_view kNames[3] = {"version", "joiner", "fields"};
    // Names the first missing key in the order of kNames and places the error at the closing
    // brace, as there is no key to point at.
    for (int k = 0; k < 3; ++k)
      if (!seen[k]) return at(fmt::format("missing field `{}`", kNames[k]), n.end);
    return out;
  }

 private:
  Error at(std::string message, std::size_t offset) const { return Error(message + place(text_, offset)); }
  Error type_error(const Node& n, std::string_view expected) const {
    return at(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
  }
  Error length_error(const Node& n, std::string_view expected) const {
    return at(fmt::format("invalid length {}, expected {}", n.items.size(), expected), n.end);
  }

  // Accepts whole numbers from 0 to 4294967295, written without a fraction or exponent.
  Result<std::uint32_t> version(const Node& n) const {
    if (n.kind != Node::Kind::Number || is_float_literal(n.text)) return type_error(n, "u32");
    std::uint64_t v = 0;
    const bool negative = n.text.front() == '-';
    // from_chars takes no minus sign for an unsigned type, so the sign is stepped over and judged
    // separately: -0 passes as 0, while -5 is refused.
    auto [ptr, ec] = std::from_chars(n.text.data() + (negative ? 1 : 0), n.text.data() + n.text.size(), v);
    const bool zero = ec == std::errc() && v == 0;
    if (negative && !zero) return at(fmt::format("invalid value: integer `{}`, expected u32", n.text), n.end);
    // Two kinds of overflow meet here: 4294967296 fits in 64 bits and fails the comparison, while
    // a number too long for 64 bits makes from_chars report an error.
    if (ec != std::errc() || v > std::numeric_limits<std::uint32_t>::max()) {
      return at(fmt::format("invalid value: integer `{}`, expected u32", n.text), n.end);
    }
    return static_cast<std::uint32_t>(v);
  }

  Result<std::string> text_value(const Node& n) const {
    if (n.kind != Node::Kind::String) return type_error(n, "a string");
    return n.text;
  }

  Result<bool> flag(const Node& n) const {
    if (n.kind != Node::Kind::Bool) return type_error(n, "a boolean");
    return n.boolean;
  }

  Result<std::string> target(const Node& n) const {
    if (n.kind != Node::Kind::String) return type_error(n, "a string");
    // The name is only checked against the known targets; the field keeps it as text.
    if (target_from_name(n.text)) return n.text;
    return at(fmt::format("unknown variant `{}`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, "
                          "`PersonInImage`",
                          n.text),
              n.end);
  }

  Result<std::vector<FieldTemplate>> fields(const Node& n) const {
    if (n.kind != Node::Kind::Array) return type_error(n, "a sequence");
    std::vector<FieldTemplate> out;
    out.reserve(n.items.size());
    // Entries keep their stored order, and the first bad one fails the whole set rather than being
    // dropped.
    for (const Node& item : n.items) out.push_back(TRY(field(item)));
    return out;
  }

  // Follows the same rules as set: an array of exactly three values in the order target, template,
  // enabled, or an object whose unknown keys are passed over.
  Result<FieldTemplate> field(const Node& n) const {
    FieldTemplate out;
    if (n.kind == Node::Kind::Array) {
      if (n.items.size() != 3) return length_error(n, "struct FieldTemplate with 3 elements");
      out.target = TRY(target(n.items[0]));
      out.template_text = TRY(text_value(n.items[1]));
      out.enabled = TRY(flag(n.items[2]));
      return out;
    }
    if (n.kind != Node::Kind::Object) return type_error(n, "struct FieldTemplate");
    bool seen[3] = {false, false, false};
    for (const Member& m : n.members) {
      int k = m.key == "target" ? 0 : m.key == "template" ? 1 : m.key == "enabled" ? 2 : -1;
      if (k < 0) continue;
      if (seen[k]) return at(fmt::format("duplicate field `{}`", m.key), m.key_end);
      seen[k] = true;
      if (k == 0) out.target = TRY(target(m.value));
      if (k == 1) out.template_text = TRY(text_value(m.value));
      if (k == 2) out.enabled = TRY(flag(m.value));
    }
    static constexpr std::string_view kNames[3] = {"target", "template", "enabled"};
    for (int k = 0; k < 3; ++k)
      if (!seen[k]) return at(fmt::format("missing field `{}`", kNames[k]), n.end);
    return out;
  }

  std::string_view text_;
};

}  // namespace

// The text is parsed completely before any of it is decoded, so a syntax error anywhere is
// reported ahead of a wrong type: an object cut off after a "version" of "x" gives the EOF
// message, not the one about u32.
Result<TemplateSet> parse_template_set(std::string_view text) {
  Node root = TRY(Parser(text).document());
  return Decoder(text).set(root);
}

}  // namespace tvl::templates
