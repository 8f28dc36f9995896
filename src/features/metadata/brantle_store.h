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
#include "contract/features/metadata/records.h"
#include "db/connection.h"

namespace tvl::db {

Result<std::vector<BrantleSet>> list_brantle_sets(Connection& conn);
Result<std::optional<BrantleSet>> get_brantle_set(Connection& conn, std::int64_t id);
// The name is stored trimmed; answers the new id.
Result<std::int64_t> create_brantle_set(Connection& conn, const NewBrantleSet& set);
Status update_brantle_set(Connection& conn, const BrantleSetUpdate& set);
Status delete_brantle_set(Connection& conn, std::int64_t id);
Result<std::vector<BrantleSetRow>> list_brantle_set_rows(Connection& conn, std::int64_t set_id);
// All or nothing; rows whose trimmed match value is empty are skipped.
Status replace_brantle_set_rows(Connection& conn, std::int64_t set_id, const std::vector<BrantleSetRowInput>& rows);

}  // namespace tvl::db
