// Roster versions: whole-set replacement of a roster's rows with history,
// the archive copy of a superseded version, and the version readers. A
// version's rows live in roster_rows while it is current and are copied to
// roster_version_rows when it is superseded or its roster is deleted.
// Functions taking DbPool borrow its read-write connection under its lock;
// those taking a Connection run inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/connection.h"
#include "db/pool.h"
#include "features/rosters/roster_records.h"

namespace tvl::db::roster {

// Copies the roster's live rows into the archive of `version_id`; a
// shortcode the version already holds is skipped.
Status snapshot_version_rows(Connection& conn, std::int64_t version_id, std::int64_t roster_id);

// Replaces the roster's rows in one transaction. When the fingerprint of
// `rows` equals that of the stored rows (and the roster has a current
// version) no version is made: only the sort index, feed baseline and held
// fields of the live rows are brought up to date, by shortcode. Otherwise
// the current version is archived and a new one, with the roster's
// resolution settings, becomes current. An unknown roster fails with
// "Query returned no rows"; any failure rolls the whole replace back.
Result<ReplaceOutcome> replace_rows(DbPool& pool, std::int64_t roster_id, const std::vector<RowValues>& rows,
                                    const std::string& origin);

// The roster's versions, newest first (created_at, then id, descending).
Result<std::vector<RosterVersion>> list_versions(DbPool& pool, std::int64_t roster_id);
// One version, also when its roster is gone.
Result<std::optional<RosterVersion>> get_version(DbPool& pool, std::int64_t version_id);
// The archived rows of a version in the order of list_for_roster; empty for
// a current version (its rows are the roster's live rows).
Result<std::vector<RosterRow>> list_for_version(DbPool& pool, std::int64_t version_id);

}  // namespace tvl::db::roster
