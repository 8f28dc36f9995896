// The ordered schema migrations compiled into the program. A database's
// user_version counts the migrations applied to it; new schema changes are
// only ever appended. run_migrations() applies the missing tail in one
// transaction on the read-write connection (foreign keys off) or nothing.
// A new, empty database skips the replay and gets the fresh schema.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"
#include "db/fresh_schema.h"

namespace tvl::db {

struct Migration {
  std::string_view sql;  // one batch, executed as a whole
};

// Every migration of the current schema, in order (migration k at index k-1).
std::span<const Migration> migrations();

inline constexpr int kSchemaVersion = 98;

struct MigrationRun {
  int from = 0;
  int to = 0;
  bool fresh = false;  // written from the fresh schema, not by migrations
  bool migrated() const { return from != to; }
};

Result<int> user_version(Connection& conn);

// Brings `conn` to version list.size(). A version above that is refused
// before any statement runs; a failing batch rolls back the whole run and
// the error names the failing migration and its SQL.
Result<MigrationRun> run_migrations(Connection& conn, std::span<const Migration> list);

// Writes `schema` into the empty database of `conn` in one transaction and
// sets user_version to its version. A database that holds anything is
// refused; a failing batch rolls back and leaves the file empty.
Result<MigrationRun> create_schema(Connection& conn, const FreshSchema& schema);

// Brings `conn` to kSchemaVersion: an empty database (user_version 0, no
// schema objects) gets fresh_schema() when it stands for that version, any
// other database runs the missing migrations.
Result<MigrationRun> migrate_to_current(Connection& conn);

}  // namespace tvl::db
