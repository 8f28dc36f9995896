// The ordered schema migrations compiled into the program. A database's
// user_version counts the migrations applied to it; new schema changes are
// only ever appended. run_migrations() applies the missing tail in one
// transaction on the read-write connection (foreign keys off) or nothing,
// except where a migration fills a large table: that fill commits a slice
// at a time after the migrations before it, so that the write-ahead log
// stays small and a run cut short goes on from its last slice. A run that
// would grow the file past the disk's free space is refused before it
// writes anything. A new, empty database skips the replay and gets the
// fresh schema.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "db/connection.h"
#include "db/fresh_schema.h"

namespace tvl::db {

// One step of a migration that grows the file, run a slice at a time once
// the migration's batch has run.
struct FillPhase {
  std::string_view what;  // for the progress line: "copying the photo index"
  // The highest id to fill and the number of rows.
  std::string_view last_sql;
  // Fills the rows with ?1 < id <= ?2.
  std::string_view slice_sql;
  // A batch run once every slice is in, in the transaction that ends the step.
  std::string_view then_sql;
};

struct MigrationFill {
  std::span<const FillPhase> phases;
  // The bytes the migration adds to the file, its log included, from the
  // database as it stands: before the batch (`phase` < 0) or with step
  // `phase` done up to id `done`.
  std::uint64_t (*growth)(Connection& conn, int phase, std::int64_t done) = nullptr;
};

struct Migration {
  std::string_view sql;  // one batch, executed as a whole
  const MigrationFill* fill = nullptr;
};

// Rows a fill commits at once.
inline constexpr std::int64_t kFillSlice = 2'000;
// Space a migration leaves free beyond its own growth, so that the program
// it starts can still write its settings and secrets.
inline constexpr std::uint64_t kMigrationHeadroom = 32ull << 20;

// How far a long migration has come, for the start-up's progress line.
struct MigrationStep {
  int version = 0;
  std::string_view what;
  std::int64_t done = 0;   // rows filled
  std::int64_t total = 0;  // rows to fill
};
using MigrationProgress = std::function<void(const MigrationStep&)>;

// Every migration of the current schema, in order (migration k at index k-1).
std::span<const Migration> migrations();

inline constexpr int kSchemaVersion = 100;
// Between the catalog's version and ours when a newer program wrote it.
inline constexpr std::string_view kNewerSchemaText = " is newer than this program's schema version ";

struct MigrationRun {
  int from = 0;
  int to = 0;
  bool fresh = false;  // written from the fresh schema, not by migrations
  bool migrated() const { return from != to; }
};

Result<int> user_version(Connection& conn);

// Refuses a database whose version is not 0 up to kSchemaVersion, reading
// only: run before anything (journal mode included) is written to the file.
Status check_schema_version(Connection& conn);

// The bytes the missing tail of `list` adds to the file, its log included,
// as run_migrations() estimates it before it starts (without the headroom).
Result<std::uint64_t> estimated_growth(Connection& conn, std::span<const Migration> list);

// Brings `conn` to version list.size(). A version above that or below 0 is refused
// before any statement runs, and so is a run whose growth the disk holding
// the file cannot take (kDiskFullText, with the amounts needed and free); a
// failing batch rolls back the run since the last committed fill and the
// error names the failing migration (never its SQL). `progress` hears of
// each slice of a fill.
Result<MigrationRun> run_migrations(Connection& conn, std::span<const Migration> list,
                                    const MigrationProgress& progress = {});

// Writes `schema` into the empty database of `conn` in one transaction and
// sets user_version to its version. A database that holds anything is
// refused; a failing batch rolls back and leaves the file empty.
Result<MigrationRun> create_schema(Connection& conn, const FreshSchema& schema);

// Brings `conn` to kSchemaVersion: an empty database (user_version 0, no
// schema objects) gets fresh_schema() when it stands for that version, any
// other database runs the missing migrations.
Result<MigrationRun> migrate_to_current(Connection& conn, const MigrationProgress& progress = {});

}  // namespace tvl::db
