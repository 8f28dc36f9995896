// The cloud teams command family: the list of linked organizations and
// teams with the running check's progress, pausing a team, the on-demand
// checks (linked teams, or picked online teams linked and indexed), the
// team library's hosted function, and the team asset files. Each command
// runs on the runtime and blocks its task; a check waits for a running one.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/dispatch.h"
#include "secrets/store.h"

namespace tvl::features::cloud_teams {

// The secrets-store entry of the team credential, and the request member
// that carries it to the hosted team-sync function.
inline constexpr std::string_view kTeamCredentialKey = secrets::kTeamCredentialKey;
inline constexpr std::string_view kTeamCredentialField = "license_key";
inline constexpr std::string_view kTeamSyncPath = "/functions/v1/local-team-sync";
inline constexpr std::string_view kAssetFolder = "team-assets";
inline constexpr std::uint64_t kMaxAssetBytes = 5242880;

void register_cloud_teams_commands(CommandTable& table);

}  // namespace tvl::features::cloud_teams
