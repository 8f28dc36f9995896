/*
 * Reads the rows that tie local teams and people to an online account into structs, and keeps the
 * account's organization row up to date. list_linked_teams loads each team through load_team_link,
 * and pick_teams_to_check then narrows that list. linked_people gives the map by person id that a
 * team's plan is compared against. Columns are read by position, so a SELECT list and its reader
 * must change together. A row that is not found gives an empty optional, not an error.
 */
#include "features/cloud_teams/team_links.h"

#include <algorithm>

#include "base/unicode.h"

namespace tvl::features::cloud_teams {
namespace {

// load_team_link reads these columns by index. The category comes from the local team, so it is
// the current one even after the team was moved locally.
constexpr std::string_view kLoadLinkSql =
    "SELECT ct.subcategory_id, ct.organization_id, s.category_id, ct.cloud_category_id, ct.cloud_category_name, "
    "ct.cloud_subcategory_id, ct.cloud_name, ct.cloud_display_name, ct.sync_enabled, ct.checked_at, "
    "ct.pictures_checked_at, ct.skip_json FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id "
    "WHERE ct.subcategory_id = ?1";

// read_linked_person reads these columns by index. The filter is the organization, not a team, so
// people of all its teams and of none come back.
constexpr std::string_view kLinkedPeopleSql =
    "SELECT cp.subject_id, cp.cloud_person_id, s.category_id, s.subcategory_id, cp.cloud_name, cp.cloud_jersey, "
    "cp.cloud_position, cp.cloud_headshot_url, cp.headshot_sha256, cp.embedding_id, cp.left_team_at FROM "
    "cloud_people cp JOIN subjects s ON s.id = cp.subject_id WHERE cp.organization_id = ?1";

// Makes absent and blank text the same, so callers need only one fallback.
std::optional<std::string> trimmed_text(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = unicode::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

Result<std::optional<std::int64_t>> find_account_organization(db::Connection& conn, std::string_view client_id) {
  auto row = TRY(conn.query_row("SELECT id FROM organizations WHERE cloud_client_id = ?1", {client_id}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

Result<std::int64_t> upsert_account_organization(db::Connection& conn, std::string_view client_id,
                                                 const std::optional<std::string>& account_name) {
  const std::string name = trimmed_text(account_name).value_or(std::string(kDefaultAccountName));
  // Looking up before inserting makes a second call with the same client id return the same row.
  // The writer lock must be held across both steps, or two callers could each insert one.
  if (auto id = TRY(find_account_organization(conn, client_id))) {
    // The name test leaves updated_at alone when nothing changed.
    TRY(conn.execute("UPDATE organizations SET name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2 AND name <> ?1",
                     {name, *id}));
    return *id;
  }
  TRY(conn.execute("INSERT INTO organizations (name, org_type, cloud_client_id) VALUES (?1, 'cloud', ?2)",
                   {name, client_id}));
  // Holds the new id only until the next insert on this connection.
  return conn.last_insert_rowid();
}

Result<std::vector<TeamLinkState>> list_linked_teams(db::DbPool& pool, std::int64_t organization_id) {
  return pool.write([&](db::Connection& c) -> Result<std::vector<TeamLinkState>> {
    const auto rows = TRY(
        c.query("SELECT ct.subcategory_id FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id JOIN "
                "categories c ON c.id = s.category_id WHERE ct.organization_id = ?1 ORDER BY c.name COLLATE NOCASE, "
                "s.name COLLATE NOCASE",
                {organization_id}));
    std::vector<TeamLinkState> out;
    for (const auto& row : rows) {
      // A link that no longer loads is left out of the list.
      if (auto link = TRY(load_team_link(c, row.int_at(0).value_or(0)))) out.push_back(std::move(*link));
    }
    return out;
  });
}

// The result follows the order of `teams`, not of `ids`. With teams 3, 5 (disabled) and 8, the ids
// {8, 5, 3} give 3, 8: asking for a team does not override its switch. An absent `ids` sets no
// limit, while an empty list picks nothing.
std::vector<std::int64_t> pick_teams_to_check(const std::vector<TeamLinkState>& teams,
                                              const std::optional<std::vector<std::int64_t>>& ids) {
  std::vector<std::int64_t> out;
  for (const auto& t : teams) {
    if (!t.sync_enabled) continue;
    if (ids && std::find(ids->begin(), ids->end(), t.subcategory_id) == ids->end()) continue;
    out.push_back(t.subcategory_id);
  }
  return out;
}

Result<std::optional<TeamLinkState>> load_team_link(db::Connection& conn, std::int64_t subcategory_id) {
  auto row = TRY(conn.query_row(kLoadLinkSql, {subcategory_id}));
  if (!row) return std::optional<TeamLinkState>{};
  TeamLinkState s;
  s.subcategory_id = row->int_at(0).value_or(0);
  s.organization_id = row->int_at(1).value_or(0);
  s.category_id = row->int_at(2).value_or(0);
  s.cloud_category_id = row->text_at(3).value_or("");
  s.cloud_category_name = row->text_at(4);
  s.cloud_subcategory_id = row->text_at(5).value_or("");
  s.cloud_name = row->text_at(6);
  s.cloud_display_name = row->text_at(7);
  // NULL counts as enabled.
  s.sync_enabled = row->int_at(8).value_or(1) != 0;
  s.checked_at = row->text_at(9);
  s.pictures_checked_at = row->text_at(10);
  // NULL reads as an empty skip map.
  s.skip = parse_skip_map(row->text_at(11).value_or("{}"));
  return std::optional<TeamLinkState>(std::move(s));
}

// A stamp from 90 seconds ago gives 90, and one in the future gives a negative number. For text
// that is no time, strftime yields NULL, which makes the whole difference NULL.
Result<std::optional<std::int64_t>> seconds_since(db::Connection& conn, const std::optional<std::string>& stamp) {
  if (!stamp) return std::optional<std::int64_t>{};
  auto row = TRY(
      conn.query_row("SELECT CAST(strftime('%s','now') AS INTEGER) - CAST(strftime('%s', ?1) AS INTEGER)", {*stamp}));
  if (!row) return std::optional<std::int64_t>{};
  return row->int_at(0);
}

// The row must have the columns of kLinkedPeopleSql in that order. Category and team stay
// optional, so a person without a team is not mistaken for one in team 0.
LinkedPerson read_linked_person(const db::Row& row) {
  LinkedPerson p;
  p.subject_id = row.int_at(0).value_or(0);
  p.cloud_person_id = row.text_at(1).value_or("");
  p.category_id = row.int_at(2);
  p.subcategory_id = row.int_at(3);
  p.cloud_name = row.text_at(4);
  p.cloud_jersey = row.text_at(5);
  p.cloud_position = row.text_at(6);
  p.cloud_headshot_url = row.text_at(7);
  p.headshot_sha256 = row.text_at(8);
  p.embedding_id = row.int_at(9);
  p.left_team_at = row.text_at(10);
  return p;
}

Result<std::map<std::string, LinkedPerson>> linked_people(db::Connection& conn, std::int64_t organization_id) {
  const auto rows = TRY(conn.query(kLinkedPeopleSql, {organization_id}));
  std::map<std::string, LinkedPerson> out;
  for (const auto& row : rows) {
    LinkedPerson p = read_linked_person(row);
    // The key is copied first, because moving `p` into the map would also take its id string. If
    // an id occurs twice, the later row wins.
    std::string id = p.cloud_person_id;
    out.insert_or_assign(std::move(id), std::move(p));
  }
  return out;
}

Result<std::optional<std::string>> subcategory_team_name(db::Connection& conn, std::int64_t subcategory_id) {
  auto row = TRY(conn.query_row("SELECT team_name FROM subcategories WHERE id = ?1", {subcategory_id}));
  if (!row) return std::optional<std::string>{};
  auto name = row->text_at(0);
  // Trimming is only the test for blank; the name is returned as stored.
  if (!name || unicode::trim_white_space(*name).empty()) return std::optional<std::string>{};
  return name;
}

// A name of "  " with the display name "Hawks " gives "Hawks".
std::string local_team_name(const std::optional<std::string>& name, const std::optional<std::string>& display_name) {
  if (auto n = trimmed_text(name)) return *n;
  if (auto d = trimmed_text(display_name)) return *d;
  return std::string(kDefaultTeamName);
}

SkipMap parse_skip_map(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return {};
  SkipMap out;
  for (const auto& [key, value] : parsed->items()) {
    // One value that is no text discards the whole map, not just its entry. The pictures it listed
    // then count as untried again.
    if (!value.is_string()) return {};
    out[key] = value.get<std::string>();
  }
  return out;
}

// Writes the form that parse_skip_map reads back.
std::string write_skip_map(const SkipMap& skip) {
  Json j = Json::object();
  for (const auto& [key, value] : skip) j[key] = value;
  return dump_json(j);
}

Result<std::vector<CloudOrgLink>> linked_orgs(db::Connection& conn) {
  // The inner count takes the organization's subjects without a category; it becomes
  // off_team_count.
  const auto rows = TRY(
      conn.query("SELECT o.id, o.name, o.cloud_client_id, (SELECT COUNT(*) FROM subjects s WHERE s.organization_id = "
                 "o.id AND s.category_id IS NULL) FROM organizations o WHERE o.cloud_client_id IS NOT NULL ORDER BY "
                 "o.name COLLATE NOCASE"));
  std::vector<CloudOrgLink> out;
  for (const auto& r : rows) {
    // The values fill CloudOrgLink by position, so their order must match its fields.
    out.push_back(
        {r.int_at(0).value_or(0), r.text_at(1).value_or(""), r.text_at(2).value_or(""), r.int_at(3).value_or(0)});
  }
  return out;
}

}  // namespace tvl::features::cloud_teams
