// The delivery job commands: the send with its log row, re-render, delivery
// state and marks reset, send history, CSV reports and ZIP export, and the
// helpers of the send command that word its results.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"
#include "contract/features/delivery/records.h"
#include "db/connection.h"
#include "db/pool.h"
#include "features/delivery/destination_check.h"
#include "features/delivery/records.h"

namespace tvl::features::delivery {

void register_job_commands(CommandTable& table);

// "All N files failed: cause", or the long form naming the most common cause.
std::optional<std::string> summarize_failures(const std::vector<FileOutcome>& outcomes);
bool looks_like_connection_failure(const std::vector<FileOutcome>& outcomes);
// The copy folder of one send: the setting, or setting/YYYY-MM-DD/send-ID NAME.
std::filesystem::path local_copy_folder(std::string_view setting, bool dated, std::int64_t send_id,
                                        std::string_view destination_name, const std::tm& today);

// Sends left "running" by an earlier process can never finish: they are
// closed as failed so their files show the failure. Answers their ids.
Result<std::vector<std::int64_t>> fail_interrupted_sends(db::Connection& conn);

// Asks the server of each destination whose earlier sends never heard back
// about a rename what became of those files, and records the answers (a
// delivered file joins its send). Servers that cannot be reached are asked
// again by the next send to them. Blocking: for the start, once the secrets
// store is ready.
void resolve_unanswered_renames(db::DbPool& pool, const DeliveryNetwork& network);

}  // namespace tvl::features::delivery
