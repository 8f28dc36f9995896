/*
 * Parses JSON text under stricter rules than the library's own, writes Json values back as compact
 * text, and reads typed values and records with worded refusals. parse_json feeds the library's
 * SAX parser through iterators that share a read position with the event handler, so a refusal can
 * name its line and column. Output goes through serialize, which dump_json runs twice: once to
 * count the bytes and once to write them. The record readers accept an object by field name or an
 * array by field position, and report failures as Error values.
 */
#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <set>

namespace tvl {
namespace {

// to_chars gives the fewest digits that read back as the same double, and a whole number then has
// no mark of being a float: 3.0 comes out as "3" and gets ".0". The "n" in the search set leaves
// "nan" and "inf" as they are.
std::string shortest(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// " at line L column C" for the byte at `offset` (0-based) of `text`.
std::string place(std::string_view text, std::size_t offset) {
  std::size_t line = 1, col = 1;
  std::size_t upto = std::min(offset, text.size());
  for (std::size_t i = 0; i < upto; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

// A character iterator that remembers how far the parser has read, so that
// refusals raised from the SAX events can name their place.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char** seen) : p_(p), seen_(seen) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *seen_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  // Points at the `seen` variable in parse_json, so copies of the iterator made by the library
  // still report to the one position StrictSax reads.
  const char** seen_;
};

// Builds the document through the library's DOM builder, refusing repeated
// keys and nesting deeper than kMaxJsonDepth; every failure becomes a
// message instead of an exception.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The builder writes straight into `root`, which therefore holds a partial document after a
  // refusal; parse_json returns it only on success.
  StrictSax(Json& root, std::string_view text, const char** seen) : dom_(root, false), text_(text), seen_(seen) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t len) {
    if (!enter()) return false;
    // Each open object gets its own key set, so {"a":{"a":1}} passes while {"a":1,"a":2} is
    // refused.
    keys_.emplace_back();
    return dom_.start_object(len);
  }
  bool key(string_t& k) {
    // Tested before the builder sees the key, because the builder would let the second value
    // silently overwrite the first. Returning false stops the parse.
    if (!keys_.back().insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    // Must mirror start_object: the set of the enclosing object has to be back on top before its
    // next key arrives.
    keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t len) {
    if (!enter()) return false;
    return dom_.start_array(len);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t byte, const std::string& /*token*/, const Exception& e) {
    // The library counts from 1 and points past the offending character.
    std::size_t offset = byte == 0 ? 0 : byte - 1;
    // The library reports a number too large for a double, such as 1e999, with this exception
    // type; its own wording is replaced.
    if constexpr (std::is_same_v<Exception, nlohmann::detail::out_of_range>) {
      error_ = "number out of range" + place(text_, offset);
    } else {
      std::string what = e.what();
      // The library's text opens with an exception id and its own position. Cutting at "syntax
      // error" drops both, since place() adds the position; a message without that phrase is kept
      // whole.
      auto pos = what.find("syntax error");
      std::string detail = pos == std::string::npos ? what : what.substr(pos);
      error_ = detail + place(text_, offset);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Objects and arrays count towards the same depth, so [{"a":[]}] reaches 3. A depth of exactly
  // kMaxJsonDepth is still accepted. The count is not undone on refusal, as the parse ends there.
  bool enter() {
    if (++depth_ > kMaxJsonDepth) {
      // The parser has just consumed the opening bracket, so the read position is one past it;
      // stepping back one names the bracket itself.
      std::size_t read = static_cast<std::size_t>(*seen_ - text_.data());
      error_ = "recursion limit exceeded" + place(text_, read == 0 ? 0 : read - 1);
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::string_view text_;
  const char** seen_;
  // One set per open object, innermost last. Arrays add none, which is why depth_ is kept
  // separately.
  std::vector<std::set<std::string>> keys_;
  std::size_t depth_ = 0;
  std::string error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  try {
    Json root;
    // Starts at the first byte so that the distance read is 0 before the parser moves.
    const char* seen = text.data();
    StrictSax sax(root, text, &seen);
    CountingIterator first(text.data(), &seen), last(text.data() + text.size(), &seen);
    // The library also refuses anything but whitespace after the first value, so "1 2" fails here.
    bool ok = Json::sax_parse(first, last, &sax);
    // The fallback covers a stop for which the handler recorded no message.
    if (!ok) return Error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
  } catch (const std::bad_alloc&) {
    return Error("out of memory reading JSON");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

namespace {

// Counts what the serializer writes, so that the text is allocated once at its
// size: a string grown by doubling holds its old and its new buffer at once,
// up to three times a large answer's size for a moment (a 60 MiB roster's
// answer made that the peak of the whole command).
struct CountedOutput final : nlohmann::detail::output_adapter_protocol<char> {
  std::size_t count = 0;
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
};

// The binary subtype that marks a prewritten text; nothing else here makes
// binary values.
constexpr std::uint8_t kPrewritten = 0x4A;

// Writes compact JSON, splicing prewritten texts in as they are. They are recognized only as the
// whole value or as a direct member of a top-level object; deeper ones get the library's own form
// for binary values. With [2] prewritten under "b", the output is {"a":1,"b":[2]}.
void serialize(const Json& value, const nlohmann::detail::output_adapter_t<char>& out) {
  // With `replace`, invalid UTF-8 in a string becomes the replacement character instead of
  // throwing.
  nlohmann::detail::serializer<Json> s(out, ' ', Json::error_handler_t::replace);
  const auto write = [&](const Json& v) {
    if (auto text = prewritten_text(v)) {
      out->write_characters(text->data(), text->size());
    } else {
      s.dump(v, false, false, 0);
    }
  };
  // Looks for binary members of either kind; one without the prewritten mark still goes to the
  // library in write().
  const bool holds_prewritten =
      value.is_object() && std::any_of(value.begin(), value.end(), [](const Json& v) { return v.is_binary(); });
  if (!holds_prewritten) return write(value);
  out->write_character('{');
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) out->write_character(',');
    first = false;
    // Dumping the key as a Json string supplies its quotes and escapes.
    s.dump(Json(key), false, false, 0);
    out->write_character(':');
    write(member);
  }
  out->write_character('}');
}

// Adds what the serializer writes to a byte vector.
struct ByteOutput final : nlohmann::detail::output_adapter_protocol<char> {
  explicit ByteOutput(std::vector<std::uint8_t>& o) : out(o) {}
  void write_character(char c) override { out.push_back(static_cast<std::uint8_t>(c)); }
  void write_characters(const char* s, std::size_t length) override {
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + length);
  }
  std::vector<std::uint8_t>& out;
};

}  // namespace

// The bytes are not checked here, yet serialize copies them verbatim, so the caller must pass
// complete, valid JSON.
Json prewritten_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kPrewritten); }

// The view points into the bytes held by `value`, so it must not outlive that value or a change to
// it. Binary values without the mark answer none.
std::optional<std::string_view> prewritten_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPrewritten) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Costs a full serialization in time, but stores no text.
std::size_t dumped_size(const Json& value) {
  auto counted = std::make_shared<CountedOutput>();
  serialize(value, counted);
  return counted->count;
}

// Keeps what `out` already holds and reserves nothing beforehand; the vector grows as pieces
// arrive.
void append_dump(std::vector<std::uint8_t>& out, const Json& value) {
  serialize(value, std::make_shared<ByteOutput>(out));
}

std::string dump_json(const Json& value) {
  std::string text;
  // Both passes go through serialize and so yield the same length, which means the second one
  // never has to regrow the string.
  text.reserve(dumped_size(value));
  serialize(value, nlohmann::detail::output_adapter<char, std::string>(text));
  return text;
}

Json f32_shortest_json(float value) {
  // JSON has no form for NaN or infinity, so they become null.
  if (!std::isfinite(value)) return nullptr;
  // The float's own shortest text, read back as a double, prints the same.
  char buf[32];
  // Widening 0.1f directly would print as 0.10000000149011612. Going through its shortest text
  // "0.1" gives the double 0.1, which prints as 0.1.
  const auto written = std::to_chars(buf, buf + sizeof buf, value);
  double shown = value;
  std::from_chars(buf, written.ptr, shown);
  return shown;
}

// Names what was found, for the refusal texts. Scalars show their value, while arrays and objects
// show only their kind, which keeps the message short.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", shortest(v.get<double>()));
    case Json::value_t::string:
      // Dumping adds the quotes and escapes, so a newline in the value cannot break the message's
      // line.
      return fmt::format("string {}", Json(v.get<std::string>()).dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Matches exactly, including case. For "x" against a and b the error reads: unknown variant `x`,
// expected one of `a`, `b`.
Result<std::string> one_of(std::string value, std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return value;
  std::string list;
  for (std::string_view a : allowed) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", a);
  return Error(fmt::format("unknown variant `{}`, expected one of {}", value, list));
}

// Builds the path from the inside out, one step per enclosing level. Step "items" before "[2]"
// gives "items[2]", step "items[2]" before "name" gives "items[2].name", and an empty path becomes
// the step alone.
void prefix_text_fault(TextFault& fault, std::string_view step) {
  const bool joined = fault.where.empty() || fault.where.front() == '[';
  fault.where = fmt::format("{}{}{}", step, joined ? "" : ".", fault.where);
}

std::optional<TextFault> text_fault(std::string_view field, const std::string& value,
                                    std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return std::nullopt;
  return TextFault{std::string(field), value, allowed};
}

std::optional<TextFault> text_fault(std::string_view field, const std::optional<std::string>& value,
                                    std::span<const std::string_view> allowed) {
  // An absent value is no fault.
  return value ? text_fault(field, *value, allowed) : std::nullopt;
}

std::optional<TextFault> text_fault(std::string_view field, const std::vector<std::string>& value,
                                    std::span<const std::string_view> allowed) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Stops at the first element that is not allowed and puts its 0-based index in the path, such
    // as "tags[1]". An empty list passes.
    if (auto f = text_fault(fmt::format("{}[{}]", field, i), value[i], allowed)) return f;
  }
  return std::nullopt;
}

std::optional<TextFault> text_fault(std::string_view field, const std::optional<std::vector<std::string>>& value,
                                    std::span<const std::string_view> allowed) {
  return value ? text_fault(field, *value, allowed) : std::nullopt;
}

// For a value of the wrong kind; invalid_value is for the right kind outside its range.
Error invalid_type(const Json& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe_json(found), expected));
}

Result<bool> FromJson<bool>::read(const Json& j) {
  if (!j.is_boolean()) return invalid_type(j, "a boolean");
  return j.get<bool>();
}

Result<std::string> FromJson<std::string>::read(const Json& j) {
  if (!j.is_string()) return invalid_type(j, "a string");
  return j.get<std::string>();
}

Result<double> FromJson<double>::read(const Json& j) {
  // Integers are accepted too, so 3 reads as 3.0.
  if (!j.is_number()) return invalid_type(j, "f64");
  return j.get<double>();
}

Result<float> FromJson<float>::read(const Json& j) {
  if (!j.is_number()) return invalid_type(j, "f32");
  return static_cast<float>(j.get<double>());
}

Result<std::int64_t> read_i64(const Json& j, std::string_view type_name, std::int64_t lo, std::int64_t hi) {
  // is_number_integer() is also true for unsigned values, hence the second test. The parser stores
  // non-negative integers as unsigned, so 5 takes the branch below and -5 this one. A float such
  // as 5.0 matches neither and is an invalid type.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) return invalid_value(j, type_name);
    return v;
  }
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    // Compared as unsigned before the cast: 9223372036854775808 would turn negative as an int64
    // and slip under `hi`.
    if (v > static_cast<std::uint64_t>(hi)) return invalid_value(j, type_name);
    return static_cast<std::int64_t>(v);
  }
  return invalid_type(j, type_name);
}

Result<std::uint64_t> read_u64(const Json& j, std::string_view type_name, std::uint64_t hi) {
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > hi) return invalid_value(j, type_name);
    return v;
  }
  // Only signed storage reaches this point, as the unsigned case has returned.
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    // Must precede the cast, which would turn -1 into 18446744073709551615.
    if (v < 0) return invalid_value(j, type_name);
    if (static_cast<std::uint64_t>(v) > hi) return invalid_value(j, type_name);
    return static_cast<std::uint64_t>(v);
  }
  return invalid_type(j, type_name);
}

// The order of `fields` matters: it gives each field its position when the record arrives as an
// array. The names are views, so their text must outlive the reader.
RecordReader::RecordReader(const Json& j, std::string_view record_name, std::vector<std::string_view> fields)
    : j_(j), record_name_(record_name), fields_(std::move(fields)) {}

Status RecordReader::check() const {
  if (j_.is_object()) return {};
  if (j_.is_array()) {
    // Only an array that is too long is refused here. A shorter one passes, and find() answers
    // null for the positions it lacks.
    if (j_.size() > fields_.size()) {
      return Error(fmt::format("invalid length {}, expected struct {} with {} elements", j_.size(), record_name_,
                               fields_.size()));
    }
    return {};
  }
  return invalid_type(j_, fmt::format("struct {}", record_name_));
}

// Also refuses an array that is too short. Anything but an array passes, so the kind of value is
// left to check().
Status RecordReader::check_whole_array() const {
  if (!j_.is_array() || j_.size() == fields_.size()) return {};
  return Error(
      fmt::format("invalid length {}, expected struct {} with {} elements", j_.size(), record_name_, fields_.size()));
}

Status RecordReader::refuse_unknown() const {
  // An array has no names to compare, so it passes.
  if (!j_.is_object()) return {};
  for (const auto& [key, value] : j_.items()) {
    if (std::find(fields_.begin(), fields_.end(), key) != fields_.end()) continue;
    std::string list;
    for (std::string_view f : fields_) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", f);
    return Error(fmt::format("unknown field `{}`, expected one of {}", key, list));
  }
  return {};
}

// Null means absent; a field present with a JSON null gives a pointer to that null. With fields a
// and b and the array [7], "a" finds 7 and "b" gives null.
const Json* RecordReader::find(std::string_view field) const {
  if (j_.is_object()) {
    auto it = j_.find(std::string(field));
    return it == j_.end() ? nullptr : &*it;
  }
  if (j_.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == field) return i < j_.size() ? &j_[i] : nullptr;
    }
  }
  return nullptr;
}

// Calls read_field with the index into `fields` for each field present, and the first failure ends
// the read. Unknown keys in an object are ignored.
Status read_peer_record(const Json& j, std::string_view record_name, std::span<const PeerField> fields,
                        const std::function<Status(std::size_t, const Json&)>& read_field) {
  std::vector<bool> met(fields.size(), false);
  if (j.is_object()) {
    std::vector<std::pair<std::string_view, std::size_t>> present;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (j.contains(std::string(fields[i].name))) present.emplace_back(fields[i].name, i);
    }
    // Present fields are read in name order, not declared order, so with several bad fields the
    // alphabetically first is reported.
    std::sort(present.begin(), present.end());
    for (const auto& [name, i] : present) {
      TRY(read_field(i, j.at(std::string(name))));
      met[i] = true;
    }
    // Runs after the present fields were read, so a bad value is reported ahead of a missing
    // field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !met[i]) return Error(fmt::format("missing field `{}`", fields[i].name));
    }
    return {};
  }
  if (!j.is_array()) return invalid_type(j, fmt::format("struct {}", record_name));
  if (j.size() > fields.size())
    return Error(fmt::format("invalid length {}, expected fewer elements in array", j.size()));
  for (std::size_t i = 0; i < j.size(); ++i) TRY(read_field(i, j[i]));
  // An array may leave out trailing optional fields. With a required and b optional, [1] passes,
  // while [] fails with length 0 against 2 elements.
  for (std::size_t i = j.size(); i < fields.size(); ++i) {
    if (fields[i].required) {
      return Error(
          fmt::format("invalid length {}, expected struct {} with {} elements", j.size(), record_name, fields.size()));
    }
  }
  return {};
}

Error RecordReader::missing_field(std::string_view field) { return Error(fmt::format("missing field `{}`", field)); }

}  // namespace tvl
