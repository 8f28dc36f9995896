// A restored catalog against this program's own schema: a backup is outside
// input, and a trigger or view in it would run with the program's rights on
// ordinary actions (turning settings back on, rewriting paths). Every table,
// view and trigger of the restored database must be one that this program's
// schema of the same version holds, with the same definition. Blocking;
// builds the reference schema in memory on each call.
#pragma once

#include "base/error.h"
#include "db/connection.h"

namespace tvl::db {

// Fails with the first object the reference lacks or defines otherwise
// ("the backup's catalog holds a trigger this version of Tarnsvale doesn't
// make: t_name — not restored").
Status check_restored_schema(Connection& restored);

}  // namespace tvl::db
