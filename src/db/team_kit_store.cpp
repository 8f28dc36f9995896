/*
 * Reads and writes the rows of job_team_kit and the switch column in jobs through the caller's
 * connection. The colours and the switch are stored apart: adding a colour also turns the switch
 * on, while removing one leaves it as it is, even when that was the last. team_color_status puts
 * both together with the teams of the job's assignments.
 */
#include "db/team_kit_store.h"

namespace tvl::db {

Result<KitMap> job_team_kit(Connection& conn, std::int64_t job_id) {
  auto rows = TRY(
      conn.query("SELECT category_id, rgb FROM job_team_kit WHERE job_id = ?1 ORDER BY category_id, rgb", {job_id}));
  KitMap kit;
  // Appending keeps the query's order, so rows (4, 255), (4, 65280), (7, 255) become 4: [255,
  // 65280] and 7: [255].
  for (const Row& r : rows) kit[r.int_at(0).value_or(0)].push_back(r.int_at(1).value_or(0));
  return kit;
}

bool team_color_filter_enabled(Connection& conn, std::int64_t job_id) {
  auto row = conn.query_row("SELECT COALESCE(team_color_filter_enabled, 0) FROM jobs WHERE id = ?1", {job_id});
  return row.ok() && row.value() && row.value()->int_at(0).value_or(0) != 0;
}

Status set_filter_enabled(Connection& conn, std::int64_t job_id, bool on) {
  TRY(conn.execute("UPDATE jobs SET team_color_filter_enabled = ?1 WHERE id = ?2", {on ? 1 : 0, job_id}));
  return {};
}

Status add_team_color(Connection& conn, std::int64_t job_id, std::int64_t category_id, std::int64_t rgb) {
  TRY(conn.execute("INSERT OR IGNORE INTO job_team_kit (job_id, category_id, rgb) VALUES (?1, ?2, ?3)",
                   {job_id, category_id, rgb}));
  // This runs for a colour that was already there too, so adding it again switches a disabled
  // filter back on.
  return set_filter_enabled(conn, job_id, true);
}

Status remove_team_color(Connection& conn, std::int64_t job_id, std::int64_t category_id, std::int64_t rgb) {
  TRY(conn.execute("DELETE FROM job_team_kit WHERE job_id = ?1 AND category_id = ?2 AND rgb = ?3",
                   {job_id, category_id, rgb}));
  return {};
}

Result<TeamColorStatus> team_color_status(Connection& conn, std::int64_t job_id) {
  TeamColorStatus status;
  status.enabled = team_color_filter_enabled(conn, job_id);
  KitMap kit = TRY(job_team_kit(conn, job_id));
  auto rows = TRY(conn.query(
      "SELECT DISTINCT s.category_id, c.name FROM job_assignments ja JOIN subjects s ON s.id = ja.subject_id "
      "JOIN categories c ON c.id = s.category_id WHERE ja.job_id = ?1 AND s.category_id IS NOT NULL ORDER BY c.name",
      {job_id}));
  for (const Row& r : rows) {
    TeamColorTeam team{r.int_at(0).value_or(0), r.text_at(1).value_or(""), {}};
    // A team without colours stays listed with an empty list; colours of a category that no
    // assigned person belongs to are not reported.
    if (auto it = kit.find(team.category_id); it != kit.end()) team.colors = it->second;
    status.teams.push_back(std::move(team));
  }
  return status;
}

}  // namespace tvl::db
