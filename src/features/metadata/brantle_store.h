// Camera-serial identification sets (brantle_sets) and their rows
// (brantle_set_rows). The two JSON texts of a set are stored as given and
// never interpreted here. Every function takes a borrowed connection whose
// write lock the caller holds and passes SQLite's own error texts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

struct BrantleSet {
  std::int64_t id = 0;
  std::string name;
  std::int64_t column_count = 2;
  std::string column_labels_json;
  std::string match_keys_json;
  std::optional<std::string> description;
  std::int64_t sort_index = 0;
  std::string created_at;
  std::string updated_at;
  std::int64_t row_count = 0;
};

struct BrantleSetInput {
  std::int64_t id = 0;  // ignored on creation
  std::string name;
  std::int64_t column_count = 2;
  std::string column_labels_json = "{}";
  std::string match_keys_json = "[]";
  std::optional<std::string> description;
  std::int64_t sort_index = 0;
};

struct BrantleSetRow {
  std::int64_t id = 0;
  std::int64_t set_id = 0;
  std::int64_t key_index = 0;
  std::string match_value;
  std::optional<std::string> cols[5];  // col_b .. col_f
  std::int64_t sort_index = 0;
};

Result<std::vector<BrantleSet>> list_brantle_sets(Connection& conn);
Result<std::optional<BrantleSet>> get_brantle_set(Connection& conn, std::int64_t id);
// The name is stored trimmed; answers the new id.
Result<std::int64_t> create_brantle_set(Connection& conn, const BrantleSetInput& set);
Status update_brantle_set(Connection& conn, const BrantleSetInput& set);
Status delete_brantle_set(Connection& conn, std::int64_t id);
Result<std::vector<BrantleSetRow>> list_brantle_set_rows(Connection& conn, std::int64_t set_id);
// All or nothing; rows whose trimmed match value is empty are skipped.
Status replace_brantle_set_rows(Connection& conn, std::int64_t set_id, const std::vector<BrantleSetRow>& rows);

}  // namespace tvl::db
