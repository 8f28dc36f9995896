// The team check: for every linked team of the signed-in account's
// organization, the online people are fetched, planned against what the
// last check wrote, their headshots downloaded and the plan applied. One
// check at a time for the whole process (run_guarded, waiters served in
// arrival order); the writer lock is taken per step, never across a request
// or an analysis. Blocks the calling task until the check ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "features/cloud_teams/roster_plan.h"
#include "features/cloud_teams/team_links.h"

namespace tvl::features::cloud_teams {

inline constexpr std::string_view kBusyText = "A Cloud check is already running.";
inline constexpr std::string_view kSignedOutText = "Not signed in to Tarnsvale Cloud.";
inline constexpr std::string_view kNoOrgText = "No teams from this Cloud account are on Veverur.";
inline constexpr std::string_view kNoTeamsPickedText = "No teams picked.";
inline constexpr std::string_view kNoEngineText = "The face models aren't loaded, so headshots can't be indexed.";
inline constexpr std::int64_t kDefaultMaxAgeSecs = 3300;
inline constexpr std::int64_t kPictureRecheckSecs = 604800;

// The linked teams of the account's organization, limited to these local
// team ids when given.
struct LinkedScope {
  std::optional<std::vector<std::int64_t>> subcategory_ids;
};
// Online teams to link and check.
struct IndexScope {
  std::vector<CloudTeamRef> teams;
};

enum class WaitMode { Wait, GiveUp };

struct TeamSyncInput {
  std::variant<LinkedScope, IndexScope> scope;
  std::int64_t max_age_secs = kDefaultMaxAgeSecs;
  WaitMode wait = WaitMode::Wait;
};

struct TeamSyncProgress {
  std::int64_t organization_id = 0;
  std::int64_t subcategory_id = 0;
  std::string cloud_subcategory_id;
  std::string team;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string stage;
  std::uint64_t done = 0;
  std::uint64_t count = 0;
};

struct TeamSyncSummary {
  std::optional<std::string> account_name;
  std::optional<std::int64_t> organization_id;
  std::vector<TeamResult> teams;
  std::optional<std::string> skipped;
};

// Runs one check under the single-run rule; afterwards sends
// "cloud-teams-progress" null and, on success, "cloud-teams-synced".
Result<TeamSyncSummary> run_guarded(AppHandle& app, const StateRegistry& state, const TeamSyncInput& input);

// Stores the record as the progress snapshot and sends it (null for none).
void emit_progress(AppHandle& app, const std::optional<TeamSyncProgress>& progress);
// A copy of the last published record; none while no check runs.
std::optional<TeamSyncProgress> progress_snapshot();

// One pass of the hourly task: a guarded check of every linked team that is
// due, only with a linked organization and a stored session; it gives way
// to a running check. Failures are logged.
void hourly_attempt(AppHandle& app, const StateRegistry& state);

}  // namespace tvl::features::cloud_teams
