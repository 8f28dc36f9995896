/*
 * Replaces a roster's rows as a whole and keeps the earlier sets as versions. replace_rows hashes
 * the incoming rows, then replace_in compares that hash with one computed from the live rows
 * inside a transaction. Equal hashes only refresh the fields outside the hash; otherwise the live
 * rows are archived under the current version, a new version is recorded, the rows are swapped and
 * the roster is pointed at the new version. The readers list versions and return archived rows.
 */
#include "features/rosters/roster_versions.h"

#include "features/rosters/roster_columns.h"
#include "features/rosters/roster_fingerprint.h"
#include "features/rosters/roster_store.h"

namespace tvl::db::roster {
namespace {

// The select list uses r.current_version_id but joins no rosters table, so each caller must append
// a join that defines the alias r. map_version reads the columns by position.
constexpr std::string_view kVersionColumns =
    "SELECT v.id, v.roster_id, v.origin, v.row_count, v.created_at, v.id = r.current_version_id, v.roster_name, "
    "v.league, v.columns_config_json, v.shortcode_structure, v.coach_code, v.staff_code, "
    "v.mlb_coach_position_based, v.mlb_coach_number_based FROM roster_versions v ";

Result<RosterVersion> map_version(const Row& row) {
  RosterVersion v;
  v.id = TRY(col_int(row, 0));
  v.roster_id = TRY(col_opt_int(row, 1));
  v.origin = TRY(col_text(row, 2));
  v.row_count = TRY(col_int(row, 3));
  v.created_at = TRY(col_text(row, 4));
  // The comparison with r.current_version_id yields NULL when the roster is gone or has no current
  // version, and both cases count as not current.
  v.is_current = TRY(col_opt_flag(row, 5)).value_or(false);
  v.roster_name = TRY(col_opt_text(row, 6));
  v.league = TRY(col_opt_text(row, 7));
  v.columns_config_json = TRY(col_opt_text(row, 8));
  v.shortcode_structure = TRY(col_opt_text(row, 9));
  v.coach_code = TRY(col_opt_text(row, 10));
  v.staff_code = TRY(col_opt_text(row, 11));
  v.mlb_coach_position_based = TRY(col_opt_flag(row, 12));
  v.mlb_coach_number_based = TRY(col_opt_flag(row, 13));
  return v;
}

// The thirteen fingerprint columns of the stored rows.
Result<std::string> stored_fingerprint(Connection& c, std::int64_t roster_id) {
  // No ORDER BY is given, so the comparison in replace_in relies on a hash that does not depend on
  // row order.
  auto rows = TRY(c.query(
      "SELECT shortcode, first_name, last_name, full_name, jersey, position, team, conf, league, prefix, suffix, "
      "custom_json, is_common_code FROM roster_rows WHERE roster_id = ?1",
      {roster_id}));
  std::vector<RowValues> values;
  values.reserve(rows.size());
  for (const auto& row : rows) {
    // sort_index, feed_json and locked_fields are not loaded and stay at their initial values,
    // while incoming rows may carry others. The hash must therefore leave these three out, or
    // equal sets would look different.
    RowValues v;
    v.shortcode = TRY(col_text(row, 0));
    v.first_name = TRY(col_opt_text(row, 1));
    v.last_name = TRY(col_opt_text(row, 2));
    v.full_name = TRY(col_text(row, 3));
    v.jersey = TRY(col_opt_text(row, 4));
    v.position = TRY(col_opt_text(row, 5));
    v.team = TRY(col_opt_text(row, 6));
    v.conf = TRY(col_opt_text(row, 7));
    v.league = TRY(col_opt_text(row, 8));
    v.prefix = TRY(col_text(row, 9));
    v.suffix = TRY(col_text(row, 10));
    v.custom_json = TRY(col_opt_text(row, 11));
    v.is_common_code = TRY(col_flag(row, 12));
    values.push_back(std::move(v));
  }
  return rows_fingerprint(values);
}

// Equal fingerprints mean the same shortcodes, so each passed row names
// exactly one live row.
Status refresh_unversioned_fields(Connection& c, std::int64_t roster_id, const std::vector<RowValues>& rows) {
  // Prepared once and bound again for each row, which spares parsing the same SQL for every row of
  // a large roster.
  auto update =
      TRY(c.prepare("UPDATE roster_rows SET sort_index = ?1, feed_json = ?2, locked_fields = ?3 "
                    "WHERE roster_id = ?4 AND shortcode = ?5"));
  for (const auto& r : rows) {
    TRY(update.bind({r.sort_index, r.feed_json, r.locked_fields, roster_id, r.shortcode}));
    while (TRY(update.step())) {
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the next bind.
    TRY(update.reset());
  }
  return {};
}

// Records a version together with a copy of the roster's present name, league and code settings,
// so later edits of the roster do not alter what the version says. It writes no rows and does not
// make the version current; replace_in does both afterwards.
Result<std::int64_t> insert_version(Connection& c, std::int64_t roster_id, const std::string& fingerprint,
                                    const std::string& origin, std::int64_t row_count) {
  auto settings =
      TRY(c.query_row("SELECT name, league, columns_config_json, shortcode_structure, coach_code, staff_code, "
                      "mlb_coach_position_based, mlb_coach_number_based FROM rosters WHERE id = ?1",
                      {roster_id}));
  // This is where an unknown roster is caught. replace_in calls this before it deletes anything,
  // and the error leaves its transaction uncommitted.
  if (!settings) return Error("Query returned no rows");
  const Row& s = *settings;
  bool position_based = TRY(col_flag(s, 6));
  bool number_based = TRY(col_flag(s, 7));
  // s[0] to s[5] are passed on as read, so a NULL setting stays NULL in the version; only the two
  // flags go through a conversion first.
  TRY(c.execute(
      "INSERT INTO roster_versions (roster_id, fingerprint, origin, row_count, roster_name, league, "
      "columns_config_json, shortcode_structure, coach_code, staff_code, mlb_coach_position_based, "
      "mlb_coach_number_based) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {roster_id, fingerprint, origin, row_count, s[0], s[1], s[2], s[3], s[4], s[5], position_based, number_based}));
  return c.last_insert_rowid();
}

// The seventeen bound values must follow the column list of the statement. An empty set runs no
// insert and leaves the roster without rows.
Status insert_rows(Connection& c, std::int64_t roster_id, const std::vector<RowValues>& rows) {
  auto insert = TRY(c.prepare(
      "INSERT INTO roster_rows (roster_id, shortcode, first_name, last_name, full_name, jersey, position, team, "
      "conf, league, prefix, suffix, custom_json, sort_index, is_common_code, feed_json, locked_fields) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)"));
  for (const auto& r : rows) {
    TRY(insert.bind({roster_id, r.shortcode, r.first_name, r.last_name, r.full_name, r.jersey, r.position, r.team,
                     r.conf, r.league, r.prefix, r.suffix, r.custom_json, r.sort_index, r.is_common_code, r.feed_json,
                     r.locked_fields}));
    while (TRY(insert.step())) {
    }
    TRY(insert.reset());
  }
  return {};
}

// Needs an open transaction, since a stop halfway would leave rows and versions out of step. With
// version 12 current and three rows passed, an equal fingerprint gives {false, 12, 3}; a different
// one gives {true, 13, 3} if the new version gets id 13.
Result<ReplaceOutcome> replace_in(Connection& c, std::int64_t roster_id, const std::vector<RowValues>& rows,
                                  const std::string& origin, const std::string& fingerprint) {
  const auto row_count = static_cast<std::int64_t>(rows.size());
  auto current_row = TRY(c.query_row("SELECT current_version_id FROM rosters WHERE id = ?1", {roster_id}));
  // Stays empty both for an unknown roster and for one without a current version. Either way there
  // is no version to archive under, so the comparison and the snapshot are skipped.
  std::optional<std::int64_t> current;
  if (current_row) current = TRY(col_opt_int(*current_row, 0));
  if (current) {
    if (TRY(stored_fingerprint(c, roster_id)) == fingerprint) {
      // Fills in the fingerprint of a current version that was stored without one; the IS NULL
      // test leaves an existing value alone.
      TRY(c.execute("UPDATE roster_versions SET fingerprint = ?1 WHERE id = ?2 AND fingerprint IS NULL",
                    {fingerprint, *current}));
      TRY(refresh_unversioned_fields(c, roster_id, rows));
      return ReplaceOutcome{false, *current, row_count};
    }
    // Must run before the DELETE below, because the archive is copied from the live rows.
    TRY(snapshot_version_rows(c, *current, roster_id));
  }
  std::int64_t version = TRY(insert_version(c, roster_id, fingerprint, origin, row_count));
  TRY(c.execute("DELETE FROM roster_rows WHERE roster_id = ?1", {roster_id}));
  TRY(insert_rows(c, roster_id, rows));
  // Only now does the new version count as current. The id is not known until insert_version has
  // run.
  TRY(c.execute("UPDATE rosters SET current_version_id = ?1 WHERE id = ?2", {version, roster_id}));
  return ReplaceOutcome{true, version, row_count};
}

}  // namespace

// Leaves out feed_json and locked_fields, so an archived row cannot give them back. Call it while
// roster_rows still holds the rows of this version; afterwards it would file another set under the
// id.
Status snapshot_version_rows(Connection& conn, std::int64_t version_id, std::int64_t roster_id) {
  TRY(conn.execute(
      "INSERT OR IGNORE INTO roster_version_rows (version_id, shortcode, first_name, last_name, full_name, jersey, "
      "position, team, conf, league, prefix, suffix, custom_json, sort_index, is_common_code) "
      "SELECT ?1, shortcode, first_name, last_name, full_name, jersey, position, team, conf, league, prefix, "
      "suffix, custom_json, sort_index, is_common_code FROM roster_rows WHERE roster_id = ?2",
      {version_id, roster_id}));
  return {};
}

Result<ReplaceOutcome> replace_rows(DbPool& pool, std::int64_t roster_id, const std::vector<RowValues>& rows,
                                    const std::string& origin) {
  // Hashed before the lock so that other writers do not wait on it.
  std::string fingerprint = TRY(rows_fingerprint(rows));
  return pool.write([&](Connection& c) -> Result<ReplaceOutcome> {
    // A failure in replace_in returns before the commit, and the transaction is then rolled back
    // as tx goes out of scope.
    auto tx = TRY(c.begin());
    auto outcome = TRY(replace_in(c, roster_id, rows, origin, fingerprint));
    TRY(tx.commit());
    return outcome;
  });
}

Result<std::vector<RosterVersion>> list_versions(DbPool& pool, std::int64_t roster_id) {
  // The inner join is enough here, as the versions are sought by a roster's id. The id settles the
  // order of versions with the same created_at.
  std::string sql = std::string(kVersionColumns) +
                    "JOIN rosters r ON r.id = v.roster_id WHERE v.roster_id = ?1 ORDER BY v.created_at DESC, v.id DESC";
  auto rows = TRY(pool.write([&](Connection& c) { return c.query(sql, {roster_id}); }));
  return map_rows<RosterVersion>(rows, map_version);
}

Result<std::optional<RosterVersion>> get_version(DbPool& pool, std::int64_t version_id) {
  // LEFT JOIN keeps a version whose roster has been deleted; with an inner join it would not be
  // found.
  std::string sql = std::string(kVersionColumns) + "LEFT JOIN rosters r ON r.id = v.roster_id WHERE v.id = ?1";
  auto row = TRY(pool.write([&](Connection& c) { return c.query_row(sql, {version_id}); }));
  if (!row) return std::optional<RosterVersion>{};
  return std::optional<RosterVersion>(TRY(map_version(*row)));
}

Result<std::vector<RosterRow>> list_for_version(DbPool& pool, std::int64_t version_id) {
  // The roster id reads 0 when the version no longer belongs to a roster, and vr.id is the id of
  // the archive row, not of a live one. The two closing NULLs fill the places of the fields that
  // the snapshot does not copy, so that map_roster_row can be used for these rows too.
  auto rows = TRY(pool.write([&](Connection& c) {
    return c.query(
        "SELECT vr.id, COALESCE(v.roster_id, 0), vr.shortcode, vr.first_name, vr.last_name, vr.full_name, "
        "vr.jersey, vr.position, vr.team, vr.conf, vr.league, vr.prefix, vr.suffix, vr.custom_json, vr.sort_index, "
        "vr.is_common_code, NULL, NULL FROM roster_version_rows vr JOIN roster_versions v ON v.id = vr.version_id "
        "WHERE vr.version_id = ?1 ORDER BY vr.sort_index, vr.team COLLATE NOCASE, vr.full_name COLLATE NOCASE",
        {version_id});
  }));
  return map_rows<RosterRow>(rows, map_roster_row);
}

}  // namespace tvl::db::roster
