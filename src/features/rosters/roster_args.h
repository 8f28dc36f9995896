// Argument records shared by the roster command families, read with the
// dispatcher's reader texts. A key with a default may be left out but not
// sent as null ("a key of string type does not accept null").
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "features/rosters/roster_records.h"

namespace tvl::commands::roster {

template <typename T>
Result<T> present_or(const Json& record, const RecordReader& r, std::string_view key, T fallback) {
  if (record.is_object()) {
    auto it = record.find(std::string(key));
    if (it == record.end()) return fallback;
    return FromJson<T>::read(*it);
  }
  return r.or_default<T>(key, std::move(fallback));
}

// Records as a JSON array, through their to_json.
template <typename T>
Json json_list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The row keys shared by a new row and a row edit; `record_name` names the
// record in a type error.
Result<db::roster::RowValues> read_row_values(const Json& j, std::string_view record_name);

}  // namespace tvl::commands::roster

namespace tvl {

// A row as passed to roster_rows_replace (NewRosterRow).
template <>
struct FromJson<db::roster::RowValues> {
  static Result<db::roster::RowValues> read(const Json& j);
};

}  // namespace tvl
