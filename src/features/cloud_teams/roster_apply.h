// The apply of one team's plan: subjects created with a reference face for
// new people, changed names, jersey numbers, positions and teams written,
// references replaced for new pictures, people marked back or moved off the
// team, and the check recorded in cloud_teams. One short transaction per
// person under the writer lock; picture analysis runs before it, without
// the lock. One bad person never undoes the others.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "db/pool.h"
#include "features/cloud_teams/headshots.h"
#include "features/cloud_teams/roster_plan.h"
#include "features/cloud_teams/team_links.h"

namespace tvl::features::cloud_teams {

// One person's downloaded picture, or the failure of its download.
struct DownloadedPicture {
  std::string path;
  std::string sha256;  // 64 lower-case hex digits
  std::optional<std::string> error;
};
using Downloads = std::map<std::string, DownloadedPicture>;

// (done, count) of the stage "indexing".
using ApplyProgress = std::function<void(std::uint64_t done, std::uint64_t count)>;

struct ApplyInput {
  const TeamLinkState& link;
  const std::string& label;
  const TeamRosterPlan& plan;
  const Downloads& downloads;
  const std::map<std::int64_t, std::string>& digests_to_record;  // subject id -> digest
  bool stamp_pictures = false;
};

// The team's outcome; an error only when the final bookkeeping fails.
Result<TeamResult> apply_team_sync(db::DbPool& pool, const ApplyInput& input, HeadshotEmbedder& embedder,
                                   const FinishPicture& finish_picture, const ApplyProgress& progress);

}  // namespace tvl::features::cloud_teams
