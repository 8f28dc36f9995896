/*
 * Reads and writes the roster_templates and folder_template_defaults tables through the pool. The
 * readers append a filter or an order to a shared SELECT prefix and turn the rows into records
 * with the mapper that matches that prefix. Template insert and update share one parameter list,
 * so their placeholders ?1 to ?14 must keep the same meaning. The effective default is found by
 * repeating the exact-path lookup for a folder and then its ancestors until one has a row.
 */
#include "features/rosters/roster_templates.h"

#include "features/rosters/folder_walk.h"
#include "features/rosters/roster_columns.h"
#include "features/rosters/roster_internal.h"
#include "features/rosters/roster_records.h"

namespace tvl::db::roster {
namespace {

// map_template reads these columns by position, so a column added or moved here must be added or
// moved there too. The text ends without a space; what is appended has to start with one.
constexpr std::string_view kTemplateColumns =
    "SELECT id, name, description, league, team_count, column_count, columns_config_json, shortcode_structure, "
    "shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, mlb_coach_number_based, "
    "default_teams_json, team_rows_json, created_at, updated_at FROM roster_templates";

// Read by position in map_default, under the same rule as the template columns.
constexpr std::string_view kDefaultColumns =
    "SELECT folder_path, template_id, created_at, updated_at FROM folder_template_defaults";

// Index n is the nth column of kTemplateColumns counted from 0, so updated_at, the seventeenth, is
// read at 16. The first column that fails to convert ends the mapping with its error.
Result<RosterTemplate> map_template(const Row& row) {
  RosterTemplate t;
  t.id = TRY(col_int(row, 0));
  t.name = TRY(col_text(row, 1));
  t.description = TRY(col_opt_text(row, 2));
  t.league = TRY(col_opt_text(row, 3));
  t.team_count = TRY(col_int(row, 4));
  t.column_count = TRY(col_int(row, 5));
  t.columns_config_json = TRY(col_text(row, 6));
  t.shortcode_structure = TRY(col_text(row, 7));
  t.shortcode_codes_json = TRY(col_text(row, 8));
  t.coach_code = TRY(col_text(row, 9));
  t.staff_code = TRY(col_text(row, 10));
  t.mlb_coach_position_based = TRY(col_flag(row, 11));
  t.mlb_coach_number_based = TRY(col_flag(row, 12));
  t.default_teams_json = TRY(col_text(row, 13));
  t.team_rows_json = TRY(col_text(row, 14));
  t.created_at = TRY(col_text(row, 15));
  t.updated_at = TRY(col_text(row, 16));
  return t;
}

Result<FolderTemplateDefault> map_default(const Row& row) {
  FolderTemplateDefault d;
  d.folder_path = TRY(col_text(row, 0));
  d.template_id = TRY(col_int(row, 1));
  d.created_at = TRY(col_text(row, 2));
  d.updated_at = TRY(col_text(row, 3));
  return d;
}

// ?1 .. ?14 in the order of the update statement below.
Params template_params(const RosterTemplate& t) {
  // The insert numbers its placeholders in this order as well, so moving an entry means changing
  // both statements. The id is left out because only the update needs it.
  return {t.name,
          t.description,
          t.league,
          t.team_count,
          t.column_count,
          t.columns_config_json,
          t.shortcode_structure,
          t.shortcode_codes_json,
          t.coach_code,
          t.staff_code,
          t.mlb_coach_position_based,
          t.mlb_coach_number_based,
          t.default_teams_json,
          t.team_rows_json};
}

}  // namespace

Result<std::vector<RosterTemplate>> list_templates(DbPool& pool) {
  // NOCASE folds ASCII letters only: "alpha" sorts before "Beta", but accented letters that differ
  // in case are still ordered as different characters.
  std::string sql = std::string(kTemplateColumns) + " ORDER BY name COLLATE NOCASE";
  auto rows = TRY(pool.write([&](Connection& c) { return c.query(sql); }));
  return map_rows<RosterTemplate>(rows, map_template);
}

Result<std::optional<RosterTemplate>> get_template(DbPool& pool, std::int64_t id) {
  std::string sql = std::string(kTemplateColumns) + " WHERE id = ?1";
  auto row = TRY(pool.write([&](Connection& c) { return c.query_row(sql, {id}); }));
  // A missing id is a successful, empty result; errors are kept for a failed query or mapping.
  if (!row) return std::optional<RosterTemplate>{};
  return std::optional<RosterTemplate>(TRY(map_template(*row)));
}

Result<std::int64_t> create_template(DbPool& pool, const RosterTemplate& t) {
  // Insert and last_insert_rowid share one pool.write call, because the rowid belongs to the
  // connection and another insert between the two would change it. A null ?14 is stored as the
  // default JSON in the statement, and the timestamps are left to the table.
  return pool.write([&](Connection& c) -> Result<std::int64_t> {
    TRY(c.execute(
        "INSERT INTO roster_templates (name, description, league, team_count, column_count, columns_config_json, "
        "shortcode_structure, shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, "
        "mlb_coach_number_based, default_teams_json, team_rows_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, COALESCE(?14, '{\"enabled\":true,\"col_c\":{\"kind\":\"blank\",\"text\":\"\"}}'))",
        template_params(t)));
    return c.last_insert_rowid();
  });
}

// Replaces the preset fields, with one exception: a null team_rows_json keeps what the row already
// has, through COALESCE. updated_at is set by the statement and created_at is not touched.
Status update_template(DbPool& pool, const RosterTemplate& t) {
  Params params = template_params(t);
  // Has to be appended last: after the fourteen shared values it becomes ?15, the id in the WHERE
  // clause.
  params.emplace_back(t.id);
  return run(pool,
             "UPDATE roster_templates SET name = ?1, description = ?2, league = ?3, team_count = ?4, "
             "column_count = ?5, columns_config_json = ?6, shortcode_structure = ?7, shortcode_codes_json = ?8, "
             "coach_code = ?9, staff_code = ?10, mlb_coach_position_based = ?11, mlb_coach_number_based = ?12, "
             "default_teams_json = ?13, team_rows_json = COALESCE(?14, team_rows_json), "
             "updated_at = CURRENT_TIMESTAMP WHERE id = ?15",
             params);
}

Status delete_template(DbPool& pool, std::int64_t id) {
  return run(pool, "DELETE FROM roster_templates WHERE id = ?1", {id});
}

Result<std::vector<FolderTemplateDefault>> list_folder_defaults(DbPool& pool) {
  std::string sql = std::string(kDefaultColumns) + " ORDER BY folder_path ASC";
  auto rows = TRY(pool.write([&](Connection& c) { return c.query(sql); }));
  return map_rows<FolderTemplateDefault>(rows, map_default);
}

Result<std::optional<FolderTemplateDefault>> folder_default(DbPool& pool, std::string_view folder_path) {
  std::string sql = std::string(kDefaultColumns) + " WHERE folder_path = ?1";
  auto row = TRY(pool.write([&](Connection& c) { return c.query_row(sql, {folder_path}); }));
  if (!row) return std::optional<FolderTemplateDefault>{};
  return std::optional<FolderTemplateDefault>(TRY(map_default(*row)));
}

// Keeps one row per folder path. If the path already has a row, only its template_id and
// updated_at change, so created_at still tells when the default was first set. ON
// CONFLICT(folder_path) needs a unique index or primary key on that column.
Status upsert_folder_default(DbPool& pool, std::string_view folder_path, std::int64_t template_id) {
  return run(pool,
             "INSERT INTO folder_template_defaults (folder_path, template_id, updated_at) "
             "VALUES (?1, ?2, CURRENT_TIMESTAMP) ON CONFLICT(folder_path) DO UPDATE SET "
             "template_id = excluded.template_id, updated_at = CURRENT_TIMESTAMP",
             {folder_path, template_id});
}

Status delete_folder_default(DbPool& pool, std::string_view folder_path) {
  return run(pool, "DELETE FROM folder_template_defaults WHERE folder_path = ?1", {folder_path});
}

Result<std::optional<std::int64_t>> effective_folder_default(DbPool& pool, std::string_view folder_path) {
  // The flag that walk_up passes is not needed, since each folder is looked up in the same way.
  std::function<Result<WalkStep<std::int64_t>>(const std::string&, bool)> lookup =
      [&](const std::string& path, bool) -> Result<WalkStep<std::int64_t>> {
    // Each step takes the pool's lock anew, so the walk is not one snapshot: a default written by
    // another caller between two steps can be seen.
    auto found = TRY(folder_default(pool, path));
    // An empty step sends the walk on to the next folder up. If a folder has no default and its
    // parent has template 7, the first step is empty and the second ends the walk with 7.
    if (!found) return WalkStep<std::int64_t>{};
    return WalkStep<std::int64_t>(found->template_id);
  };
  return walk_up<std::int64_t>(folder_path, lookup);
}

}  // namespace tvl::db::roster
