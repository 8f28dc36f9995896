// The links between local teams and the teams of an online account: the
// account organization, the cloud_teams rows with their check stamps and
// skip maps, the linked people, and the rules that decide which teams are
// due. Every function but list_linked_teams takes the read-write connection
// from a caller that holds the writer lock; database errors pass on with
// SQLite's message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/connection.h"
#include "db/pool.h"

namespace tvl::features::cloud_teams {

inline constexpr std::string_view kLogTarget = "tarnsvale_local_lib::cloud::team_sync";
inline constexpr std::string_view kDefaultAccountName = "Cloud account";
inline constexpr std::string_view kDefaultCategoryName = "Cloud teams";
inline constexpr std::string_view kDefaultTeamName = "Team";

// Person id -> the picture address found to have no usable face.
using SkipMap = std::map<std::string, std::string>;

// One online team picked for linking.
struct CloudTeamRef {
  std::string cloud_category_id;
  std::optional<std::string> cloud_category_name;
  std::string cloud_subcategory_id;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_display_name;
};

struct TeamLinkState {
  std::int64_t subcategory_id = 0;
  std::int64_t organization_id = 0;
  std::int64_t category_id = 0;
  std::string cloud_category_id;
  std::optional<std::string> cloud_category_name;
  std::string cloud_subcategory_id;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_display_name;
  bool sync_enabled = true;
  std::optional<std::string> checked_at;
  std::optional<std::string> pictures_checked_at;
  SkipMap skip;
};

struct LinkedPerson {
  std::int64_t subject_id = 0;
  std::string cloud_person_id;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> subcategory_id;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_jersey;
  std::optional<std::string> cloud_position;
  std::optional<std::string> cloud_headshot_url;
  std::optional<std::string> headshot_sha256;
  std::optional<std::int64_t> embedding_id;
  std::optional<std::string> left_team_at;
};

struct CloudOrgLink {
  std::int64_t organization_id = 0;
  std::string name;
  std::string cloud_client_id;
  std::int64_t off_team_count = 0;
};

Result<std::optional<std::int64_t>> find_account_organization(db::Connection& conn, std::string_view client_id);
// Finds or creates the account organization and keeps its name in step with
// the account's (trimmed; "Cloud account" when blank or absent).
Result<std::int64_t> upsert_account_organization(db::Connection& conn, std::string_view client_id,
                                                 const std::optional<std::string>& account_name);

// The organization's links ordered by category, then team name (no case);
// takes the writer lock itself.
Result<std::vector<TeamLinkState>> list_linked_teams(db::DbPool& pool, std::int64_t organization_id);
// The enabled teams, in order, limited to `ids` when given.
std::vector<std::int64_t> pick_teams_to_check(const std::vector<TeamLinkState>& teams,
                                              const std::optional<std::vector<std::int64_t>>& ids);
Result<std::optional<TeamLinkState>> load_team_link(db::Connection& conn, std::int64_t subcategory_id);
// Seconds from a CURRENT_TIMESTAMP-form stamp to now, as the database
// counts them; none without a stamp or for one it cannot read.
Result<std::optional<std::int64_t>> seconds_since(db::Connection& conn, const std::optional<std::string>& stamp);

LinkedPerson read_linked_person(const db::Row& row);
// The organization's linked people by person id.
Result<std::map<std::string, LinkedPerson>> linked_people(db::Connection& conn, std::int64_t organization_id);

// The team's team_name; none without a row, for NULL or only white space.
Result<std::optional<std::string>> subcategory_team_name(db::Connection& conn, std::int64_t subcategory_id);
// The online name trimmed, else the display name trimmed, else "Team".
std::string local_team_name(const std::optional<std::string>& name, const std::optional<std::string>& display_name);

// A JSON object of text values; anything else reads as an empty map.
SkipMap parse_skip_map(std::string_view text);
std::string write_skip_map(const SkipMap& skip);

// Organizations linked to an online account, by name (no case).
Result<std::vector<CloudOrgLink>> linked_orgs(db::Connection& conn);

}  // namespace tvl::features::cloud_teams
