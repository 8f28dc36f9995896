// The cloud command family: sign-in and accounts, identity, galleries,
// folders, photos, face matches and tags, share links, photo search, roster
// teams and people, headshot and photo downloads, and the upload of local
// files with its unfinished-send mark and stop. Each command runs
// on the runtime and blocks its task for its requests; none holds a lock
// across a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/dispatch.h"
#include "cloud/cancel.h"

namespace tvl::features::cloud {

inline constexpr std::string_view kLogTarget = "tarnsvale_local_lib::commands::cloud";
inline constexpr std::string_view kUnfinishedSendPrefix = "cloud_unfinished_send:";

// The stop signals of upload runs by run id (shared with the running
// upload, which holds its own reference).
std::shared_ptr<::tvl::cloud::transfer::CancelSignal> upload_cancel_signal(const std::string& run_id);
std::shared_ptr<::tvl::cloud::transfer::CancelSignal> new_cancel_signal();
void release_cancel_signal(const std::string& run_id);

void register_cloud_commands(CommandTable& table);

}  // namespace tvl::features::cloud
