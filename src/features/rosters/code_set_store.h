// Code sets (named lookup tables of a code and up to five value columns) and
// the lists of code sets that roster templates and rosters subscribe to.
// Every function takes a borrowed read-write connection (see DbPool) and
// answers SQLite's own error text on failure; replaces run in one
// transaction, so a failure leaves the previous rows in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "contract/features/rosters/records.h"
#include "db/connection.h"

namespace tvl::db::code_sets {

// The owners of a subscription list.
enum class Owner { Template, Roster };

Result<std::vector<CodeSet>> list(Connection& conn);
Result<std::optional<CodeSet>> get(Connection& conn, std::int64_t id);
Result<std::int64_t> create(Connection& conn, const NewCodeSet& input);
Status update(Connection& conn, const UpdateCodeSet& input);
Status remove(Connection& conn, std::int64_t id);
Result<std::vector<CodeSetRow>> rows(Connection& conn, std::int64_t set_id);
// Writes the whole set: codes are trimmed, blank codes skipped, values kept.
Status replace_rows(Connection& conn, std::int64_t set_id, const std::vector<NewCodeSetRow>& rows);

// The owner's list in its order (sort_index, then set id).
Result<std::vector<std::int64_t>> set_ids_for(Connection& conn, Owner owner, std::int64_t owner_id);
// The templates that subscribe to a set, by template id.
Result<std::vector<std::int64_t>> templates_using(Connection& conn, std::int64_t set_id);
// Writes the owner's list whole, positions from 0 in the order given.
Status replace_set_ids(Connection& conn, Owner owner, std::int64_t owner_id, const std::vector<std::int64_t>& set_ids);

}  // namespace tvl::db::code_sets
