// Strict reading of the online gallery service's records, described as
// data: a record is a list of fields with their kinds, read from a JSON
// object (keys visited in byte order, unknown keys skipped) or from an
// array in field order, into a JSON object that holds every field in order
// (an absent value as null). The first fault fails the whole value with the
// JSON reader's text. Pure; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tvl::features::cloud {

enum class FieldKind {
  RequiredText,
  RequiredBool,
  Text,      // string or null
  Bool,      // true, false or null
  Int,       // signed 64-bit integer or null
  Float,     // any JSON number (a whole one becomes a double) or null
  Flag,      // true or false; absent is false, null is refused
  TextList,  // array of strings or null
  Records,   // array of `nested` records; absent is [], null is refused
  Record,    // one `nested` record or null
};

struct RecordSpec;

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  const RecordSpec* nested = nullptr;
};

struct RecordSpec {
  std::string_view name;  // "CloudPhoto": the texts say "struct CloudPhoto"
  std::vector<FieldSpec> fields;
};

Result<Json> read_record(const Json& value, const RecordSpec& shape);
// A JSON array of records ("invalid type: map, expected a sequence" else).
Result<Json> read_record_list(const Json& value, const RecordSpec& shape);

}  // namespace tvl::features::cloud
