// The cloud command family: sign-in and accounts, identity, galleries,
// folders, photos, face matches and tags, share links, photo search, roster
// teams and people, headshot and photo downloads, and the upload of local
// files with its unfinished-send mark and stop. Each command runs
// on the runtime and blocks its task for its requests; none holds a lock
// across a request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/dispatch.h"
#include "base/error.h"
#include "base/json.h"
#include "cloud/cancel.h"
#include "contract/features/cloud/records.h"

namespace tvl::features::cloud {

inline constexpr std::string_view kLogTarget = "tarnsvale_local_lib::commands::cloud";

// The stop signals of upload runs by run id (shared with the running
// upload, which holds its own reference).
std::shared_ptr<::tvl::cloud::transfer::CancelSignal> upload_cancel_signal(const std::string& run_id);
std::shared_ptr<::tvl::cloud::transfer::CancelSignal> new_cancel_signal();
void release_cancel_signal(const std::string& run_id);

// The account's roster categories with their teams, and the people of one
// online team (limit clamped to 1 to 2000); each fails with one text.
Result<std::vector<RosterCategory>> fetch_roster_categories();
Result<std::vector<Person>> fetch_roster_people(const std::optional<std::string>& subcategory_id,
                                                const std::optional<std::string>& team_name,
                                                const std::optional<std::string>& search, std::uint32_t limit);

void register_cloud_commands(CommandTable& table);

}  // namespace tvl::features::cloud
