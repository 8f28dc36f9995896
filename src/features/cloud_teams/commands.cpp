/*
 * Answers the interface's cloud team commands. The list and the pause switch work directly on the
 * database through the pool held in the call's state. The two checks turn their arguments into a
 * TeamSyncInput, hand it to run_guarded with WaitMode::Wait and pass the outcome through
 * summary_answer. They differ in scope: one takes local subcategory ids of linked teams, the other
 * cloud ids of picked teams, which are validated before anything runs. The handlers have internal
 * linkage and are reached through the command table.
 */
#include "features/cloud_teams/commands.h"

#include <fmt/format.h>

#include "contract/features/cloud_teams/commands.commands.h"
#include "contract/features/cloud_teams/records.h"
#include "db/pool.h"
#include "features/cloud_teams/team_library.h"
#include "features/cloud_teams/team_links.h"
#include "features/cloud_teams/team_sync.h"

namespace tvl::features::cloud_teams {
namespace {

constexpr std::string_view kNotLinkedText = "That team isn't linked to Cloud.";
constexpr std::string_view kInvalidTeamIdText = "Invalid team id";
constexpr std::size_t kMaxTeamIdLength = 64;

// Accepts 1 to 64 ASCII letters, digits or '-', so a 36-character UUID passes while a space, a '/'
// or a non-ASCII byte refuses the id. The ranges are compared directly, which keeps the locale out
// of it.
bool valid_team_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxTeamIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A run error answers its whole chain.
Result<TeamSyncSummary> summary_answer(Result<TeamSyncSummary> run) {
  if (!run) return Error(run.error().full());
  return std::move(run).value();
}

Result<features::cloud_teams::CloudTeamsList> cloud_teams_list(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  CloudTeamsList lists = TRY(pool->read([](db::Connection& c) -> Result<CloudTeamsList> {
    CloudTeamsList out;
    out.orgs = TRY(linked_orgs(c));
    // The columns are read by position below, so a change to this SELECT list must be matched
    // there. The inner joins drop a link whose subcategory or category row is gone. The subquery
    // yields 0 for a team without subjects.
    const auto rows = TRY(c.query(
        "SELECT ct.subcategory_id, ct.organization_id, c.id, c.name, s.name, s.display_name, ct.cloud_category_id, "
        "ct.cloud_subcategory_id, ct.sync_enabled, ct.checked_at, ct.changed_at, ct.last_error, (SELECT COUNT(*) FROM "
        "subjects sj WHERE sj.subcategory_id = s.id) FROM cloud_teams ct JOIN subcategories s ON s.id = "
        "ct.subcategory_id JOIN categories c ON c.id = s.category_id ORDER BY c.name COLLATE NOCASE, s.name COLLATE "
        "NOCASE"));
    for (const auto& r : rows) {
      // A null in a required column falls back to 0 or an empty text, while the optional ones stay
      // empty. A null sync_enabled reads as 1, so such a team shows as enabled.
      out.teams.push_back(CloudTeamLink{.subcategory_id = r.int_at(0).value_or(0),
                                        .organization_id = r.int_at(1).value_or(0),
                                        .category_id = r.int_at(2).value_or(0),
                                        .category_name = r.text_at(3).value_or(""),
                                        .name = r.text_at(4).value_or(""),
                                        .display_name = r.text_at(5),
                                        .cloud_category_id = r.text_at(6).value_or(""),
                                        .cloud_subcategory_id = r.text_at(7).value_or(""),
                                        .sync_enabled = r.int_at(8).value_or(1) != 0,
                                        .checked_at = r.text_at(9),
                                        .changed_at = r.text_at(10),
                                        .last_error = r.text_at(11),
                                        .subject_count = r.int_at(12).value_or(0)});
    }
    return out;
  }));
  // Taken once the database read has finished, so the progress can be slightly newer than the
  // rows.
  lists.progress = progress_snapshot();
  return lists;
}

Status cloud_teams_set_sync(Call& call, const contract::cloud_teams_commands::CloudTeamsSetSyncArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto subcategory_id = args.subcategory_id;
  const auto enabled = args.enabled;
  const auto changed = TRY(pool->write([&](db::Connection& c) {
    return c.execute("UPDATE cloud_teams SET sync_enabled = ?1 WHERE subcategory_id = ?2",
                     {std::int64_t{enabled ? 1 : 0}, subcategory_id});
  }));
  // SQLite counts matched rows even when the value stays the same, so pausing a paused team
  // succeeds and 0 means that no link has this id.
  if (changed == 0) return Error(std::string(kNotLinkedText));
  return {};
}

Result<features::cloud_teams::TeamSyncSummary> cloud_teams_sync(
    Call& call, const contract::cloud_teams_commands::CloudTeamsSyncArgs& args) {
  const auto ids = args.subcategory_ids;
  const auto minutes = args.max_age_minutes;
  // Minutes become seconds, widened to 64 bits before the multiplication: 30 gives 1800. An absent
  // value takes the default, whereas an explicit 0 stays 0.
  const std::int64_t max_age = minutes ? static_cast<std::int64_t>(*minutes) * 60 : kDefaultMaxAgeSecs;
  return summary_answer(
      run_guarded(call.app(), call.state_registry(), TeamSyncInput{LinkedScope{ids}, max_age, WaitMode::Wait}));
}

Result<features::cloud_teams::TeamSyncSummary> cloud_teams_index(
    Call& call, const contract::cloud_teams_commands::CloudTeamsIndexArgs& args) {
  const Json raw = args.teams;
  auto read = from_json<std::vector<CloudTeamRef>>(raw);
  if (!read) {
    return Error(fmt::format("invalid args `teams` for command `{}`: {}", call.command(), read.error().message()));
  }
  if (read->empty()) return Error(std::string(kNoTeamsPickedText));
  IndexScope scope;
  // One bad id refuses the whole request, because the run starts only after this loop has passed
  // every team.
  for (auto& ref : *read) {
    if (!valid_team_id(ref.cloud_category_id) || !valid_team_id(ref.cloud_subcategory_id)) {
      return Error(std::string(kInvalidTeamIdText));
    }
    scope.teams.push_back(std::move(ref));
  }
  return summary_answer(
      run_guarded(call.app(), call.state_registry(), TeamSyncInput{std::move(scope), 0, WaitMode::Wait}));
}

}  // namespace

void register_cloud_teams_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_CLOUD_TEAMS_COMMANDS); }

}  // namespace tvl::features::cloud_teams
