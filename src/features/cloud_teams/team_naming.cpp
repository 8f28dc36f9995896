/*
 * Gives an online team its local category and team, and later carries online renames over to them.
 * link_team settles the category first, then reuses or creates the team, and writes the
 * cloud_teams row last. apply_online_names compares new online names with the ones in that row and
 * then stores the new ones there. Both look things up and then write on what they found, so the
 * writer lock must be held throughout. A new team whose name is taken gets a number, while a
 * rename to a taken name is skipped.
 */
#include "features/cloud_teams/team_naming.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace tvl::features::cloud_teams {
namespace {

// The highest number tried: the plain name, then "(2)" to "(50)".
constexpr int kMaxNameSuffix = 50;

Result<std::int64_t> count_of(db::Connection& conn, std::string_view sql, const db::Params& params) {
  auto row = TRY(conn.query_row(sql, params));
  return row ? row->int_at(0).value_or(0) : 0;
}

// With "Hawks" and "Hawks (2)" taken in the category, the answer is "Hawks (3)". Names in other
// categories do not matter. When all 50 candidates are taken it fails.
Result<std::string> free_team_name(db::Connection& conn, std::int64_t category_id, const std::string& name) {
  for (int n = 1; n <= kMaxNameSuffix; ++n) {
    const std::string candidate = n == 1 ? name : fmt::format("{} ({})", name, n);
    const auto taken = TRY(count_of(conn, "SELECT COUNT(*) FROM subcategories WHERE category_id = ?1 AND name = ?2",
                                    {category_id, candidate}));
    if (taken == 0) return candidate;
  }
  return Error(fmt::format("no free name for the team \"{}\"", name));
}

Result<std::int64_t> link_category(db::Connection& conn, std::int64_t organization_id, const CloudTeamRef& ref) {
  // A category already used by a linked team of the same online category comes first. It is found
  // through the link, so a local rename of the category does not lead to a second one.
  auto row = TRY(
      conn.query_row("SELECT s.category_id FROM cloud_teams ct JOIN subcategories s ON s.id = ct.subcategory_id WHERE "
                     "ct.organization_id = ?1 AND ct.cloud_category_id = ?2 LIMIT 1",
                     {organization_id, ref.cloud_category_id}));
  if (row) return row->int_at(0).value_or(0);
  const std::string name = category_name(ref.cloud_category_name);
  // Next comes a category of the organization with the same name, and only then a new one.
  row = TRY(
      conn.query_row("SELECT id FROM categories WHERE organization_id = ?1 AND name = ?2", {organization_id, name}));
  if (row) return row->int_at(0).value_or(0);
  TRY(conn.execute("INSERT INTO categories (organization_id, name) VALUES (?1, ?2)", {organization_id, name}));
  return conn.last_insert_rowid();
}

}  // namespace

// None when the display name would add nothing to the team name, so that NULL is stored instead of
// a copy.
std::optional<std::string> team_display_name(const std::optional<std::string>& display_name,
                                             const std::string& team_name) {
  if (!display_name) return std::nullopt;
  std::string t = unicode::trim_white_space(*display_name);
  if (t.empty() || t == team_name) return std::nullopt;
  return t;
}

std::string category_name(const std::optional<std::string>& name) {
  if (name) {
    std::string t = unicode::trim_white_space(*name);
    if (!t.empty()) return t;
  }
  return std::string(kDefaultCategoryName);
}

Result<std::int64_t> link_team(db::Connection& conn, std::int64_t organization_id, const CloudTeamRef& ref) {
  auto linked = TRY(
      conn.query_row("SELECT subcategory_id FROM cloud_teams WHERE organization_id = ?1 AND cloud_subcategory_id = ?2",
                     {organization_id, ref.cloud_subcategory_id}));
  // Linking the same online team twice returns the first local team and changes nothing.
  if (linked) return linked->int_at(0).value_or(0);

  const std::int64_t category_id = TRY(link_category(conn, organization_id, ref));
  const std::string name = local_team_name(ref.cloud_name, ref.cloud_display_name);
  std::int64_t subcategory_id = 0;
  // A local team of the same name is taken over only while no link holds it, so two online teams
  // never share one local team. Its display name stays as it is.
  auto unlinked = TRY(conn.query_row(
      "SELECT id FROM subcategories WHERE category_id = ?1 AND name = ?2 AND id NOT IN (SELECT subcategory_id FROM "
      "cloud_teams)",
      {category_id, name}));
  if (unlinked) {
    subcategory_id = unlinked->int_at(0).value_or(0);
  } else {
    const std::string free = TRY(free_team_name(conn, category_id, name));
    // The display name is compared with the plain name, not the numbered one: name and display
    // name "Hawks" stored as "Hawks (2)" leave the display name empty.
    TRY(conn.execute("INSERT INTO subcategories (category_id, name, display_name) VALUES (?1, ?2, ?3)",
                     {category_id, free, team_display_name(ref.cloud_display_name, name)}));
    // Must be read before the cloud_teams insert below, which may change the last row id.
    subcategory_id = conn.last_insert_rowid();
  }
  // The online names are stored as received, untrimmed, because apply_online_names compares them
  // with later replies in that form.
  TRY(
      conn.execute("INSERT INTO cloud_teams (subcategory_id, organization_id, cloud_category_id, cloud_subcategory_id, "
                   "cloud_category_name, cloud_name, cloud_display_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {subcategory_id, organization_id, ref.cloud_category_id, ref.cloud_subcategory_id,
                    ref.cloud_category_name, ref.cloud_name, ref.cloud_display_name}));
  return subcategory_id;
}

Status apply_online_names(db::Connection& conn, const TeamLinkState& link, const OnlineTeam& online) {
  // Measured against the online names stored last, not the local ones, so a local rename stays
  // until the service changes its own name.
  if (online.name != link.cloud_name || online.display_name != link.cloud_display_name) {
    const std::string name = local_team_name(online.name, online.display_name);
    const auto display = team_display_name(online.display_name, name);
    const auto others =
        TRY(count_of(conn, "SELECT COUNT(*) FROM subcategories WHERE category_id = ?1 AND name = ?2 AND id <> ?3",
                     {link.category_id, name, link.subcategory_id}));
    // If another team of the category has the name, both the local name and the display name stay.
    if (others == 0) {
      // IS NOT also compares NULL, where <> would give no match. An unchanged row keeps its
      // updated_at.
      TRY(conn.execute(
          "UPDATE subcategories SET name = ?1, display_name = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3 AND "
          "(name <> ?1 OR display_name IS NOT ?2)",
          {name, display, link.subcategory_id}));
    }
  }
  // Teams can share a category. Once the first has renamed it, the same update for the next one
  // matches no row.
  if (online.category_name != link.cloud_category_name) {
    const std::string name = category_name(online.category_name);
    const auto others =
        TRY(count_of(conn, "SELECT COUNT(*) FROM categories WHERE organization_id = ?1 AND name = ?2 AND id <> ?3",
                     {link.organization_id, name, link.category_id}));
    if (others == 0) {
      TRY(conn.execute("UPDATE categories SET name = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2 AND name <> ?1",
                       {name, link.category_id}));
    }
  }
  // Runs even when a rename was skipped, so the same online name is not tried again at the next
  // check. `link` itself keeps the old names; load it again to see the new ones.
  TRY(
      conn.execute("UPDATE cloud_teams SET cloud_category_name = ?1, cloud_name = ?2, cloud_display_name = ?3 WHERE "
                   "subcategory_id = ?4",
                   {online.category_name, online.name, online.display_name, link.subcategory_id}));
  return {};
}

}  // namespace tvl::features::cloud_teams
