// The team library's back-end side: license_team_sync adds the stored team
// credential (and a destination's FTP password when asked) to a request the
// interface prepared and posts it to the hosted team-sync function; the
// team asset commands carry watermark images as base64 text. Each call
// builds its own client and keeps nothing; any thread.
#pragma once

#include <string_view>

#include "base/dispatch.h"
#include "contract/features/cloud_teams/commands.commands.h"

namespace tvl::features::cloud_teams {

// Item keys are random UUIDs in their text form (any case of hex digits).
bool is_item_key(std::string_view key);

Result<std::string> license_team_sync(Call& call, const contract::cloud_teams_commands::LicenseTeamSyncArgs& args);
Result<std::string> team_asset_read_b64(Call& call, const contract::cloud_teams_commands::TeamAssetReadB64Args& args);
Result<std::string> team_asset_write(Call& call, const contract::cloud_teams_commands::TeamAssetWriteArgs& args);

}  // namespace tvl::features::cloud_teams
