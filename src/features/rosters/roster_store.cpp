/*
 * Reads and writes rosters, their live rows and their team settings through SQL on the pool's
 * writer connection. Readers run a SELECT and turn each result row into a record with a mapper
 * that goes by column position, so a SELECT and its mapper have to change together.
 * Single-statement writers mostly go through run(), while deletes of whole rosters and the
 * replacing of team settings use a transaction. Deleting a roster and clearing stale drafts share
 * one helper, so both preserve the current version first.
 */
#include "features/rosters/roster_store.h"

#include "features/rosters/roster_columns.h"
#include "features/rosters/roster_internal.h"
#include "features/rosters/roster_versions.h"

namespace tvl::db::roster {
namespace {

// Column order is a contract with map_roster, which reads by index: r.id is 0, the row count 19
// and r.archived_at 21. A column put in the middle shifts every index after it. Callers append
// their WHERE clause and rely on the alias r.
constexpr std::string_view kRosterColumns =
    "SELECT r.id, r.name, r.template_id, r.league, r.teams_json, r.source_kind, r.source_file, r.auto_update, "
    "r.last_fetched_at, r.column_count, r.columns_config_json, r.shortcode_structure, r.shortcode_codes_json, "
    "r.coach_code, r.staff_code, r.mlb_coach_position_based, r.mlb_coach_number_based, r.created_at, r.updated_at, "
    "(SELECT COUNT(*) FROM roster_rows rr WHERE rr.roster_id = r.id), r.current_version_id, r.archived_at "
    "FROM rosters r";

Result<Roster> map_roster(const Row& row) {
  Roster r;
  r.id = TRY(col_int(row, 0));
  r.name = TRY(col_text(row, 1));
  r.template_id = TRY(col_opt_int(row, 2));
  r.league = TRY(col_opt_text(row, 3));
  r.teams_json = TRY(col_text(row, 4));
  r.source_kind = TRY(col_text(row, 5));
  r.source_file = TRY(col_opt_text(row, 6));
  r.auto_update = TRY(col_flag(row, 7));
  r.last_fetched_at = TRY(col_opt_text(row, 8));
  r.column_count = TRY(col_int(row, 9));
  r.columns_config_json = TRY(col_text(row, 10));
  r.shortcode_structure = TRY(col_text(row, 11));
  r.shortcode_codes_json = TRY(col_text(row, 12));
  r.coach_code = TRY(col_text(row, 13));
  r.staff_code = TRY(col_text(row, 14));
  r.mlb_coach_position_based = TRY(col_flag(row, 15));
  r.mlb_coach_number_based = TRY(col_flag(row, 16));
  r.created_at = TRY(col_text(row, 17));
  r.updated_at = TRY(col_text(row, 18));
  // Counted from roster_rows by the subquery at each read, so it needs no upkeep when rows are
  // added or deleted.
  r.row_count = TRY(col_int(row, 19));
  r.current_version_id = TRY(col_opt_int(row, 20));
  r.archived_at = TRY(col_opt_text(row, 21));
  return r;
}

// Expects the six columns in the order list_team_settings selects them.
Result<RosterTeamSetting> map_team_setting(const Row& row) {
  RosterTeamSetting s;
  s.id = TRY(col_int(row, 0));
  s.roster_id = TRY(col_int(row, 1));
  s.team_name = TRY(col_text(row, 2));
  s.prefix = TRY(col_text(row, 3));
  s.suffix = TRY(col_text(row, 4));
  s.sort_index = TRY(col_int(row, 5));
  return s;
}

// Values for ?1 to ?14, in the order that both create_roster and update_roster number them. Each
// caller appends its own ?15: the template id for an insert, the roster id for an update.
// Reordering this list means renumbering both statements.
Params settings_params(const RosterSettings& s) {
  return {s.name,
          s.league,
          s.teams_json,
          s.source_kind,
          s.source_file,
          s.auto_update,
          s.column_count,
          s.columns_config_json,
          s.shortcode_structure,
          s.shortcode_codes_json,
          s.coach_code,
          s.staff_code,
          s.mlb_coach_position_based,
          s.mlb_coach_number_based};
}

// Opens no transaction of its own, so callers must hold one, or a failure midway would leave the
// steps before it in place. The copying has to come before the DELETE, which takes the live data
// with it. An unknown id passes through without changing anything.
Status delete_roster_in(Connection& c, std::int64_t roster_id) {
  auto row = TRY(c.query_row("SELECT current_version_id FROM rosters WHERE id = ?1", {roster_id}));
  // Stays empty in two cases, no such roster or a roster without a current version; both skip the
  // copying.
  std::optional<std::int64_t> version;
  if (row) version = TRY(col_opt_int(*row, 0));
  if (version) {
    // Tags that follow the latest rows keep naming the player they named.
    TRY(
        c.execute("UPDATE photo_iptc_tags SET roster_version_id = ?1 "
                  "WHERE roster_id = ?2 AND tag_kind = 'csv_roster' AND roster_version_id IS NULL",
                  {*version, roster_id}));
    // Copies eight settings in one statement. The roster must still exist at this point: a
    // subquery that finds no row would set all eight to NULL.
    TRY(c.execute(
        "UPDATE roster_versions SET (roster_name, league, columns_config_json, shortcode_structure, coach_code, "
        "staff_code, mlb_coach_position_based, mlb_coach_number_based) = (SELECT name, league, columns_config_json, "
        "shortcode_structure, coach_code, staff_code, mlb_coach_position_based, mlb_coach_number_based "
        "FROM rosters WHERE id = ?2) WHERE id = ?1",
        {*version, roster_id}));
    TRY(snapshot_version_rows(c, *version, roster_id));
  }
  TRY(c.execute("DELETE FROM rosters WHERE id = ?1", {roster_id}));
  return {};
}

}  // namespace

// Reads by position, so a SELECT feeding it must list id and roster_id first and then the values
// in the order used here, ending with locked_fields at 17.
Result<RosterRow> map_roster_row(const Row& row) {
  RosterRow r;
  r.id = TRY(col_int(row, 0));
  r.roster_id = TRY(col_int(row, 1));
  RowValues& v = r.values;
  v.shortcode = TRY(col_text(row, 2));
  v.first_name = TRY(col_opt_text(row, 3));
  v.last_name = TRY(col_opt_text(row, 4));
  v.full_name = TRY(col_text(row, 5));
  v.jersey = TRY(col_opt_text(row, 6));
  v.position = TRY(col_opt_text(row, 7));
  v.team = TRY(col_opt_text(row, 8));
  v.conf = TRY(col_opt_text(row, 9));
  v.league = TRY(col_opt_text(row, 10));
  v.prefix = TRY(col_text(row, 11));
  v.suffix = TRY(col_text(row, 12));
  v.custom_json = TRY(col_opt_text(row, 13));
  v.sort_index = TRY(col_int(row, 14));
  v.is_common_code = TRY(col_flag(row, 15));
  v.feed_json = TRY(col_opt_text(row, 16));
  v.locked_fields = TRY(col_opt_text(row, 17));
  return r;
}

// Archived rosters are included; only drafts are left out. An 'xlsx' roster with no
// last_fetched_at is hidden, while a 'snap' roster without one is listed.
Result<std::vector<Roster>> list_rosters(DbPool& pool) {
  // NOT covers the whole draft test only because kRosterIsDraft brings its own parentheses.
  std::string sql =
      std::string(kRosterColumns) + " WHERE NOT " + std::string(kRosterIsDraft) + " ORDER BY r.name COLLATE NOCASE";
  auto rows = TRY(pool.write([&](Connection& c) { return c.query(sql); }));
  return map_rows<Roster>(rows, map_roster);
}

// Applies no draft filter, so an import can read back the roster it is still writing. An empty
// optional means that no roster has this id.
Result<std::optional<Roster>> get_roster(DbPool& pool, std::int64_t roster_id) {
  std::string sql = std::string(kRosterColumns) + " WHERE r.id = ?1";
  auto row = TRY(pool.write([&](Connection& c) { return c.query_row(sql, {roster_id}); }));
  if (!row) return std::optional<Roster>{};
  return std::optional<Roster>(TRY(map_roster(*row)));
}

// Team and name only settle ties in sort_index; rows equal in all three come in no fixed order.
Result<std::vector<RosterRow>> list_for_roster(DbPool& pool, std::int64_t roster_id) {
  auto rows = TRY(pool.write([&](Connection& c) {
    return c.query(
        "SELECT id, roster_id, shortcode, first_name, last_name, full_name, jersey, position, team, conf, league, "
        "prefix, suffix, custom_json, sort_index, is_common_code, feed_json, locked_fields FROM roster_rows "
        "WHERE roster_id = ?1 ORDER BY sort_index, team COLLATE NOCASE, full_name COLLATE NOCASE",
        {roster_id});
  }));
  return map_rows<RosterRow>(rows, map_roster_row);
}

Result<std::vector<RosterTeamSetting>> list_team_settings(DbPool& pool, std::int64_t roster_id) {
  auto rows = TRY(pool.write([&](Connection& c) {
    return c.query(
        "SELECT id, roster_id, team_name, prefix, suffix, sort_index FROM roster_team_settings "
        "WHERE roster_id = ?1 ORDER BY sort_index, team_name COLLATE NOCASE",
        {roster_id});
  }));
  return map_rows<RosterTeamSetting>(rows, map_team_setting);
}

// Answers the new roster's id.
Result<std::int64_t> create_roster(DbPool& pool, const RosterSettings& s, std::optional<std::int64_t> template_id) {
  Params params = settings_params(s);
  params.emplace_back(template_id);
  return pool.write([&](Connection& c) -> Result<std::int64_t> {
    TRY(
        c.execute("INSERT INTO rosters (name, league, teams_json, source_kind, source_file, auto_update, column_count, "
                  "columns_config_json, shortcode_structure, shortcode_codes_json, coach_code, staff_code, "
                  "mlb_coach_position_based, mlb_coach_number_based, template_id) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                  params));
    // Read inside the same callback as the INSERT: the value belongs to the connection, and once
    // the lock is released another thread's insert could replace it.
    return c.last_insert_rowid();
  });
}

Status update_roster(DbPool& pool, std::int64_t roster_id, const RosterSettings& s) {
  Params params = settings_params(s);
  params.emplace_back(roster_id);
  return run(pool,
             "UPDATE rosters SET name = ?1, league = ?2, teams_json = ?3, source_kind = ?4, source_file = ?5, "
             "auto_update = ?6, column_count = ?7, columns_config_json = ?8, shortcode_structure = ?9, "
             "shortcode_codes_json = ?10, coach_code = ?11, staff_code = ?12, mlb_coach_position_based = ?13, "
             "mlb_coach_number_based = ?14, updated_at = CURRENT_TIMESTAMP WHERE id = ?15",
             params);
}

// Leaves updated_at alone. Archiving a roster that is already archived stamps it with a new time.
Status set_archived(DbPool& pool, std::int64_t roster_id, bool archived) {
  return run(pool,
             archived ? "UPDATE rosters SET archived_at = CURRENT_TIMESTAMP WHERE id = ?1"
                      : "UPDATE rosters SET archived_at = NULL WHERE id = ?1",
             {roster_id});
}

// Setting last_fetched_at is what ends the draft state, so an import calls this last. Until then
// list_rosters hides the roster and remove_stale_drafts would delete it.
Status mark_imported(DbPool& pool, std::int64_t roster_id) {
  return run(pool,
             "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
             {roster_id});
}

// The kind 'snap' lies outside the draft test, so the roster counts as no draft from here on.
Status mark_fetched(DbPool& pool, std::int64_t roster_id) {
  return run(pool,
             "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP, "
             "source_kind = 'snap' WHERE id = ?1",
             {roster_id});
}

Status delete_roster(DbPool& pool, std::int64_t roster_id) {
  return pool.write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin());
    TRY(delete_roster_in(c, roster_id));
    return tx.commit();
  });
}

// Cannot tell an abandoned draft from one being written, so it must not run during an import. With
// three drafts, a failure on the second also brings back the first.
Result<std::size_t> remove_stale_drafts(DbPool& pool) {
  return pool.write([&](Connection& c) -> Result<std::size_t> {
    auto tx = TRY(c.begin());
    // The ids are all collected before the first delete, so the table is not changed while it is
    // being scanned.
    auto rows = TRY(c.query("SELECT r.id FROM rosters r WHERE " + std::string(kRosterIsDraft)));
    for (const Row& row : rows) TRY(delete_roster_in(c, TRY(col_int(row, 0))));
    TRY(tx.commit());
    return rows.size();
  });
}

// An empty list just clears the settings. The stored sort_index is the one each setting carries,
// not its place in the vector.
Status replace_team_settings(DbPool& pool, std::int64_t roster_id, const std::vector<NewTeamSetting>& settings) {
  return pool.write([&](Connection& c) -> Status {
    auto tx = TRY(c.begin());
    TRY(c.execute("DELETE FROM roster_team_settings WHERE roster_id = ?1", {roster_id}));
    auto insert =
        TRY(c.prepare("INSERT INTO roster_team_settings (roster_id, team_name, prefix, suffix, sort_index) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto& s : settings) {
      TRY(insert.bind({roster_id, s.team_name, s.prefix, s.suffix, s.sort_index}));
      // An INSERT yields no rows, so the first step does the work and the loop body stays empty.
      while (TRY(insert.step())) {
      }
      // SQLite refuses new bindings on a statement that has been stepped but not reset, so the
      // next setting depends on this.
      TRY(insert.reset());
    }
    return tx.commit();
  });
}

// Any conf or league in the values is ignored, as the statement does not set them. The roster's
// own updated_at does not move either.
Status update_row(DbPool& pool, std::int64_t row_id, const RowValues& v) {
  return run(pool,
             "UPDATE roster_rows SET shortcode = ?1, first_name = ?2, last_name = ?3, full_name = ?4, jersey = ?5, "
             "position = ?6, team = ?7, prefix = ?8, suffix = ?9, custom_json = ?10, sort_index = ?11, "
             "is_common_code = ?12, feed_json = ?13, locked_fields = ?14 WHERE id = ?15",
             {v.shortcode, v.first_name, v.last_name, v.full_name, v.jersey, v.position, v.team, v.prefix, v.suffix,
              v.custom_json, v.sort_index, v.is_common_code, v.feed_json, v.locked_fields, row_id});
}

// Does not renumber the remaining rows: taking 1 out of sort indexes 0, 1, 2 leaves 0 and 2, which
// still sort correctly.
Status delete_row(DbPool& pool, std::int64_t row_id) {
  return run(pool, "DELETE FROM roster_rows WHERE id = ?1", {row_id});
}

}  // namespace tvl::db::roster
