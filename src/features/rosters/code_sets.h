// Code sets and the code-set lists of roster templates and rosters:
// code_sets_*, code_set_rows_*, code_set_assignments_* and
// roster_code_set_assignments_*. Every command runs on the database's
// read-write connection and answers SQLite's own text on failure.
#pragma once

#include <cstdint>
#include <vector>

#include "base/dispatch.h"
#include "db/pool.h"

namespace tvl::commands {

namespace roster {
// A roster's own code-set list in order (empty when it inherits its
// template's); the companion server reads it too.
Result<std::vector<std::int64_t>> code_set_ids_for_roster(db::DbPool& pool, std::int64_t roster_id);
}  // namespace roster

void register_code_set_commands(CommandTable& table);

}  // namespace tvl::commands
