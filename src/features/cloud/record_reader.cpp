/*
 * Turns JSON from the service into objects of a known shape, driven by RecordSpec tables.
 * read_record fills one slot per field with its absent value, overwrites the slots it meets
 * through read_field, and then builds the output in field order. Nested kinds send read_field back
 * into read_record or read_record_list, so the depth follows the spec and not the input. Errors
 * pass straight up, and no partial record is returned.
 */
#include "features/cloud/record_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace tvl::features::cloud {
namespace {

// For a required field the null is only a placeholder: read_record either replaces it or fails.
Json absent_value(const FieldSpec& f) {
  if (f.kind == FieldKind::Records) return Json::array();
  if (f.kind == FieldKind::Flag) return Json(false);
  return Json(nullptr);
}

// The optional kinds let null through before converting. Required fields, flags and record lists
// have no such shortcut, so null goes to the strict reader. Records and Record need a non-null
// nested spec, as it is dereferenced without a test.
Result<Json> read_field(const FieldSpec& f, const Json& v) {
  switch (f.kind) {
    case FieldKind::RequiredText:
      return Json(TRY(from_json<std::string>(v)));
    case FieldKind::RequiredBool:
      return Json(TRY(from_json<bool>(v)));
    case FieldKind::Text:
      if (v.is_null()) return Json(nullptr);
      return Json(TRY(from_json<std::string>(v)));
    case FieldKind::Bool:
      if (v.is_null()) return Json(nullptr);
      return Json(TRY(from_json<bool>(v)));
    case FieldKind::Int:
      if (v.is_null()) return Json(nullptr);
      return Json(TRY(from_json<std::int64_t>(v)));
    case FieldKind::Float:
      if (v.is_null()) return Json(nullptr);
      return Json(TRY(from_json<double>(v)));
    case FieldKind::Flag:
      return Json(TRY(from_json<bool>(v)));
    case FieldKind::TextList:
      if (v.is_null()) return Json(nullptr);
      return Json(TRY(from_json<std::vector<std::string>>(v)));
    case FieldKind::Records:
      return read_record_list(v, *f.nested);
    case FieldKind::Record:
      if (v.is_null()) return Json(nullptr);
      return read_record(v, *f.nested);
  }
  return Json(nullptr);
}

bool required(const FieldSpec& f) { return f.kind == FieldKind::RequiredText || f.kind == FieldKind::RequiredBool; }

}  // namespace

Result<Json> read_record(const Json& value, const RecordSpec& shape) {
  std::vector<Json> values;
  values.reserve(shape.fields.size());
  for (const auto& f : shape.fields) values.push_back(absent_value(f));
  // A null slot cannot show whether a key was present, so presence is tracked apart from the
  // values.
  std::vector<bool> met(shape.fields.size(), false);

  if (value.is_object()) {
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : value.items()) keys.push_back(k);
    // Sorting fixes which fault is reported first: with bad values under both "b" and "a", the
    // error is that of "a". The views borrow the key text from value.
    std::sort(keys.begin(), keys.end());
    for (std::string_view key : keys) {
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].name != key) continue;
        values[i] = TRY(read_field(shape.fields[i], value[std::string(key)]));
        met[i] = true;
      }
    }
    // Missing fields are looked for after all present ones were read, so a wrongly typed value is
    // reported before a missing key.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
      if (required(shape.fields[i]) && !met[i]) return Error(fmt::format("missing field `{}`", shape.fields[i].name));
    }
  } else if (value.is_array()) {
    if (value.size() > shape.fields.size()) {
      return Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    // Elements match fields by position. For a shape of four fields with only the first required,
    // ["f1"] fills the first and leaves the other three at their absent values, while [] fails.
    for (std::size_t i = 0; i < value.size(); ++i) values[i] = TRY(read_field(shape.fields[i], value[i]));
    for (std::size_t i = value.size(); i < shape.fields.size(); ++i) {
      if (required(shape.fields[i])) {
        return Error(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), shape.name,
                                 shape.fields.size()));
      }
    }
  } else {
    return invalid_type(value, fmt::format("struct {}", shape.name));
  }

  Json out = Json::object();
  for (std::size_t i = 0; i < shape.fields.size(); ++i) out[std::string(shape.fields[i].name)] = std::move(values[i]);
  return out;
}

Result<Json> read_record_list(const Json& value, const RecordSpec& shape) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  Json out = Json::array();
  // One bad item fails the whole list; nothing is skipped.
  for (const auto& item : value) out.push_back(TRY(read_record(item, shape)));
  return out;
}

}  // namespace tvl::features::cloud
