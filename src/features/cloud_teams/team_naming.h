// Ties online teams to local ones: a picked online team is linked to a
// local team (subcategory) of the account organization, adopting or creating
// its category and team under fixed naming rules; online renames are carried
// over to a linked team without ever making two local teams or categories
// of one name. Both run on the read-write connection under the writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/connection.h"
#include "features/cloud_teams/team_links.h"

namespace tvl::features::cloud_teams {

// One online team as the online team list gives it: names trimmed and with
// their character references decoded (possibly empty), absent when absent.
struct OnlineTeam {
  std::string category_id;
  std::optional<std::string> category_name;
  std::optional<std::string> name;
  std::optional<std::string> display_name;
};

// The local team's subcategory id; an already linked online team answers
// its team and changes nothing.
Result<std::int64_t> link_team(db::Connection& conn, std::int64_t organization_id, const CloudTeamRef& ref);

// Renames the local team and category after the online ones where no other
// local team or category has the new name, then stores the online names.
Status apply_online_names(db::Connection& conn, const TeamLinkState& link, const OnlineTeam& online);

// A display name worth keeping: trimmed, not empty, not the team name.
std::optional<std::string> team_display_name(const std::optional<std::string>& display_name,
                                             const std::string& team_name);
std::string category_name(const std::optional<std::string>& name);

}  // namespace tvl::features::cloud_teams
