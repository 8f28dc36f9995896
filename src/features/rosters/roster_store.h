// The roster store: rosters, their live rows and their team settings, with
// the shared readers that every subsystem uses instead of its own SQL. Each
// function borrows the pool's read-write connection under its lock for the
// statements it runs (a whole transaction for the multi-statement writers)
// and may be called from any thread. Failures carry SQLite's own message.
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

// A roster an import has not yet marked imported is a draft: the import
// writes it in several steps, and until the last one only the dialog that
// writes it reads it (by id). Lists and bindings leave drafts out. SQL over
// a `rosters` row named `r`.
inline constexpr std::string_view kRosterIsDraft = "(r.source_kind IN ('tsv', 'xlsx') AND r.last_fetched_at IS NULL)";

// The settings of a roster as written by create (with `template_id`) and by
// update (with `id`, never the template).
struct RosterSettings {
  std::string name;
  std::optional<std::string> league;
  std::string teams_json;
  std::string source_kind;
  std::optional<std::string> source_file;
  bool auto_update = false;
  std::int64_t column_count = 2;
  std::string columns_config_json = "{}";
  std::string shortcode_structure = "prefix";
  std::string shortcode_codes_json = R"(["h","a","",""])";
  std::string coach_code = "hc";
  std::string staff_code = "ac";
  bool mlb_coach_position_based = true;
  bool mlb_coach_number_based = false;
};

// Readers. Rosters come by name under NOCASE, rows by sort index, team and
// full name (NOCASE, rows without a team first), settings by sort index and
// team name (NOCASE).
Result<std::vector<Roster>> list_rosters(DbPool& pool);
Result<std::optional<Roster>> get_roster(DbPool& pool, std::int64_t roster_id);
Result<std::vector<RosterRow>> list_for_roster(DbPool& pool, std::int64_t roster_id);
Result<std::vector<RosterTeamSetting>> list_team_settings(DbPool& pool, std::int64_t roster_id);

// The 18 selected columns of a live or archived row, in record order.
Result<RosterRow> map_roster_row(const Row& row);

// Writers of the rosters table. Update, archive and the two marks change
// nothing for an id that names no roster.
Result<std::int64_t> create_roster(DbPool& pool, const RosterSettings& s, std::optional<std::int64_t> template_id);
Status update_roster(DbPool& pool, std::int64_t roster_id, const RosterSettings& s);
Status set_archived(DbPool& pool, std::int64_t roster_id, bool archived);
Status mark_imported(DbPool& pool, std::int64_t roster_id);
Status mark_fetched(DbPool& pool, std::int64_t roster_id);
// In one transaction: pins the roster's unversioned "csv_roster" tags to its
// current version, snapshots its settings and rows onto that version, then
// deletes the roster (the database cascades and nulls its references).
// Any failure rolls everything back.
Status delete_roster(DbPool& pool, std::int64_t roster_id);

// Deletes (as delete_roster does) every draft, in one transaction. Called
// at start before the first command, when every draft is one an earlier
// process left as it ended mid-import. Answers how many went.
Result<std::size_t> remove_stale_drafts(DbPool& pool);

// Replaces the roster's team settings with `settings`, in order, in one
// transaction; a failure keeps the former list.
Status replace_team_settings(DbPool& pool, std::int64_t roster_id, const std::vector<NewTeamSetting>& settings);

// Single-row edits of live rows: no version is made or moved; an unknown
// row id changes nothing. The row keeps its roster, conference and league.
Status update_row(DbPool& pool, std::int64_t row_id, const RowValues& v);
Status delete_row(DbPool& pool, std::int64_t row_id);

}  // namespace tvl::db::roster
