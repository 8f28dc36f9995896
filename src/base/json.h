// JSON values with ordered keys, strict parsing and the typed reader every
// command uses for its arguments. Reader messages follow one family of forms
// ("missing field `x`", "invalid type: string \"abc\", expected i64", ...).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tvl {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses a document; a repeated key in any object, nesting beyond
// kMaxJsonDepth and numbers out of the range of a double are refused. Never
// throws. Errors carry " at line L column C" where the parser knows the place.
Result<Json> parse_json(std::string_view text);

// Serializes compactly; floats print shortest-round-trip.
std::string dump_json(const Json& value);

// A value already written as JSON text, for an answer too large to hold as
// a tree beside its text (a roster of many rows): dump_json() writes the
// text as it is, for the value itself or for a member of the object it is
// put in (an answer's envelope). Anything else that reads values must take
// it back through prewritten_text() and parse_json().
Json prewritten_json(std::vector<std::uint8_t> text);
// The text of a prewritten value; nothing for any other value.
std::optional<std::string_view> prewritten_text(const Json& value);
// The length of dump_json(value) and that text added to `out`, so that a
// text written piece by piece can be allocated once at its size.
std::size_t dumped_size(const Json& value);
void append_dump(std::vector<std::uint8_t>& out, const Json& value);

// A 32-bit float as the shortest decimal that reads back to that float
// (0.35f as 0.35, where widening first gives 0.3499999940395355); null when
// not finite.
Json f32_shortest_json(float value);

// What a value is, in the reader's words: `string "abc"`, `integer `5``, ...
std::string describe_json(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
// `value` when it is one of `allowed`, else "unknown variant `x`, expected one
// of `a`, `b`".
Result<std::string> one_of(std::string value, std::span<const std::string_view> allowed);

// FromJson<T>::read converts a JSON value or fails with a reader message.
template <typename T, typename = void>
struct FromJson;

template <>
struct FromJson<bool> {
  static Result<bool> read(const Json& j);
};
template <>
struct FromJson<std::string> {
  static Result<std::string> read(const Json& j);
};
template <>
struct FromJson<double> {
  static Result<double> read(const Json& j);
};
template <>
struct FromJson<float> {
  static Result<float> read(const Json& j);
};
template <>
struct FromJson<Json> {
  static Result<Json> read(const Json& j) { return j; }
};

// Signed and unsigned integers of every width; a fraction or an
// out-of-range number is refused.
Result<std::int64_t> read_i64(const Json& j, std::string_view type_name, std::int64_t lo, std::int64_t hi);
Result<std::uint64_t> read_u64(const Json& j, std::string_view type_name, std::uint64_t hi);

template <typename T>
struct FromJson<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view name() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return "i8";
      if constexpr (sizeof(T) == 2) return "i16";
      if constexpr (sizeof(T) == 4) return "i32";
      return "i64";
    } else {
      if constexpr (sizeof(T) == 1) return "u8";
      if constexpr (sizeof(T) == 2) return "u16";
      if constexpr (sizeof(T) == 4) return "u32";
      return "u64";
    }
  }
  static Result<T> read(const Json& j) {
    if constexpr (std::is_signed_v<T>) {
      auto v = TRY(read_i64(j, name(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
      return static_cast<T>(v);
    } else {
      auto v = TRY(read_u64(j, name(), std::numeric_limits<T>::max()));
      return static_cast<T>(v);
    }
  }
};

template <typename T>
struct FromJson<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& j) {
    if (j.is_null()) return std::optional<T>{};
    auto v = TRY(FromJson<T>::read(j));
    return std::optional<T>(std::move(v));
  }
};

template <typename T>
struct FromJson<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& j) {
    if (!j.is_array()) return invalid_type(j, "a sequence");
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& item : j) out.push_back(TRY(FromJson<T>::read(item)));
    return out;
  }
};

// An object of texts to values; a value that does not read names its key.
template <typename T>
struct FromJson<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Json& j) {
    if (!j.is_object()) return invalid_type(j, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, item] : j.items()) {
      auto v = FromJson<T>::read(item);
      if (!v) return Error(fmt::format("`{}`: {}", key, v.error().message()));
      out.emplace(key, std::move(v).value());
    }
    return out;
  }
};

template <typename T>
Result<T> from_json(const Json& j) {
  return FromJson<T>::read(j);
}

// Reads the fields of one record (a JSON object, or an array in declared
// order where the record allows it). Unknown keys are ignored unless the
// reader calls refuse_unknown(); missing and null are the same for optional
// fields.
class RecordReader {
 public:
  // `fields` lists the record's field names in declared order, so that an
  // array form can be read positionally.
  RecordReader(const Json& j, std::string_view record_name, std::vector<std::string_view> fields);

  // Not an object (nor an array where allowed): the type error.
  Status check() const;
  // An array form that does not hold every field, for a record whose array
  // form may not end early (a value left out would change its meaning).
  Status check_whole_array() const;
  // A key the record does not have, as a misspelt one: refused, naming it.
  Status refuse_unknown() const;

  template <typename T>
  Result<T> req(std::string_view field) const {
    const Json* v = find(field);
    if (v == nullptr || (v->is_null() && !is_optional<T>::value)) return missing_field(field);
    return FromJson<T>::read(*v);
  }
  template <typename T>
  Result<std::optional<T>> opt(std::string_view field) const {
    const Json* v = find(field);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = TRY(FromJson<T>::read(*v));
    return std::optional<T>(std::move(r));
  }
  // A key that may be left out, where null is a value of T (an optional
  // itself): empty only when the key was not sent. A value of another type
  // is refused naming the key, as many such keys are sent together.
  template <typename T>
  Result<std::optional<T>> sent(std::string_view field) const {
    const Json* v = find(field);
    if (v == nullptr) return std::optional<T>{};
    auto r = FromJson<T>::read(*v);
    if (!r) return Error(fmt::format("`{}`: {}", field, r.error().message()));
    return std::optional<T>(std::move(r).value());
  }
  template <typename T>
  Result<T> or_default(std::string_view field, T fallback) const {
    const Json* v = find(field);
    if (v == nullptr || v->is_null()) return fallback;
    return FromJson<T>::read(*v);
  }

 private:
  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};

  const Json* find(std::string_view field) const;
  static Error missing_field(std::string_view field);

  const Json& j_;
  std::string record_name_;
  std::vector<std::string_view> fields_;
};

// Reads a record a peer answers (an online service that adds members over
// time): a key the record does not have is skipped. An object's keys are
// visited in byte order and an array's items in field order, each handed to
// `read_field` with its field's index; a required field left out fails after
// the others were read ("missing field `x`", or for a short array "invalid
// length N, expected struct R with K elements").
struct PeerField {
  std::string_view name;
  bool required;
};
Status read_peer_record(const Json& j, std::string_view record_name, std::span<const PeerField> fields,
                        const std::function<Status(std::size_t, const Json&)>& read_field);

// Checks that `text`, the field `field` holding a JSON document as text,
// parses and reads as a T; the refusal names the field.
template <typename T>
Status check_json_text(std::string_view field, std::string_view text) {
  auto doc = parse_json(text);
  if (doc) {
    auto read = FromJson<T>::read(*doc);
    if (read) return {};
    return Error(fmt::format("invalid value: the JSON text of `{}`: {}", field, read.error().message()));
  }
  return Error(fmt::format("invalid value: the JSON text of `{}`: {}", field, doc.error().message()));
}

// A list of records, each written by its to_json (found beside the record).
template <typename T>
Json json_array_of(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// A record or JSON null where there is none (an unknown id).
template <typename T>
Json json_or_null(const std::optional<T>& item) {
  return item ? to_json(*item) : Json(nullptr);
}

// A typed answer as the page receives it: a record through its to_json, a
// list item by item, a map as an object in its keys' order, an empty
// optional as null, a plain value as itself.
template <typename T>
Json answer_json(const T& v) {
  if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (requires {
                         typename T::value_type;
                         v.has_value();
                       }) {
    return v ? answer_json(*v) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return Json(v);
  } else if constexpr (requires {
                         typename T::key_type;
                         typename T::mapped_type;
                       }) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = answer_json(item);
    return out;
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                       }) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(answer_json(item));
    return out;
  } else {
    return to_json(v);
  }
}

// A described text of an answered record that is outside its set: the keys
// down to it ("corners[0].kind"), the text, and the set. The generated
// check_texts() of a record with such texts (at any depth) finds it before the
// answer is written; a record without any has none and costs nothing.
struct TextFault {
  std::string where;
  std::string text;
  std::span<const std::string_view> allowed;
};

// `where` with one more step in front: a key, or an item's place "[i]".
void prefix_text_fault(TextFault& fault, std::string_view step);

// A text field (a text, a text or nothing, or a list of texts) against its set.
std::optional<TextFault> text_fault(std::string_view field, const std::string& value,
                                    std::span<const std::string_view> allowed);
std::optional<TextFault> text_fault(std::string_view field, const std::optional<std::string>& value,
                                    std::span<const std::string_view> allowed);
std::optional<TextFault> text_fault(std::string_view field, const std::vector<std::string>& value,
                                    std::span<const std::string_view> allowed);
std::optional<TextFault> text_fault(std::string_view field, const std::optional<std::vector<std::string>>& value,
                                    std::span<const std::string_view> allowed);

// Whether a value of type T can hold a described text: a record with a
// check_texts(), or a list, map or optional of one.
template <typename T>
constexpr bool holds_described_texts() {
  if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, std::string> || std::is_arithmetic_v<T> ||
                std::is_enum_v<T>) {
    return false;
  } else if constexpr (
      requires { typename T::value_type; } && requires(const T& v) { v.has_value(); }) {
    return holds_described_texts<typename T::value_type>();
  } else if constexpr (requires {
                         typename T::key_type;
                         typename T::mapped_type;
                       }) {
    return holds_described_texts<typename T::mapped_type>();
  } else if constexpr (
      requires { typename T::value_type; } && requires(const T& v) { v.begin(); }) {
    return holds_described_texts<typename T::value_type>();
  } else {
    return requires(const T& v) { check_texts(v); };
  }
}

// The first described text in `v` outside its set, or nothing.
template <typename T>
std::optional<TextFault> answer_text_fault(const T& v) {
  if constexpr (!holds_described_texts<T>()) {
    return std::nullopt;
  } else if constexpr (requires { v.has_value(); }) {
    return v ? answer_text_fault(*v) : std::nullopt;
  } else if constexpr (requires { typename T::mapped_type; }) {
    for (const auto& [key, item] : v) {
      if (auto f = answer_text_fault(item)) {
        prefix_text_fault(*f, fmt::format("[{}]", key));
        return f;
      }
    }
    return std::nullopt;
  } else if constexpr (requires { v.begin(); }) {
    std::size_t i = 0;
    for (const auto& item : v) {
      if (auto f = answer_text_fault(item)) {
        prefix_text_fault(*f, fmt::format("[{}]", i));
        return f;
      }
      ++i;
    }
    return std::nullopt;
  } else {
    return check_texts(v);
  }
}

// A field holding records (or lists of them): its first fault, under its key.
template <typename T>
std::optional<TextFault> nested_text_fault(std::string_view field, const T& v) {
  auto f = answer_text_fault(v);
  if (f) prefix_text_fault(*f, field);
  return f;
}

// For the generated check that a hand-written record struct has no member its
// description lacks: a struct braces exactly as many values as it has members.
namespace record_check {
struct AnyMember {
  template <typename U>
  operator U() const;  // NOLINT(google-explicit-constructor): stands for any member's value
};
template <typename T, typename... M>
concept braces_with = requires {
  T{std::declval<M>()...};
};
}  // namespace record_check

}  // namespace tvl
