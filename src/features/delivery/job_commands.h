// The delivery job commands: the send with its log row, re-render, delivery
// state and marks reset, send history, CSV reports and ZIP export, and the
// helpers of the send command that word its results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/dispatch.h"
#include "base/error.h"
#include "base/guarded.h"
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

// The start-up check of unanswered renames, owed for the destinations it
// asks about until it has recorded their answers: the delivery state waits
// for all of it and a send for its destination's, so that neither shows or
// sends what the check is about to settle. Registered as shared state before
// any command runs. Thread-safe.
class RenameCheck {
 public:
  explicit RenameCheck(std::set<std::int64_t> owed) : owed_(std::move(owed)) {}
  // The destination's answers are recorded (or will not come from this check).
  void settle(std::int64_t destination);
  void settle_all();
  // Whether the destination's check (nothing: any) is still owed.
  bool owed(std::optional<std::int64_t> destination) const;
  // Waits until it is not, or `limit` passed; answers whether it settled.
  bool wait(std::optional<std::int64_t> destination, std::chrono::milliseconds limit) const;

 private:
  mutable Guarded<std::set<std::int64_t>> owed_;
  mutable std::condition_variable settled_;
};

// The longest a command waits for the start-up check; each of the check's own
// network waits has its limit, so it ends well before this.
inline constexpr std::chrono::milliseconds kRenameCheckWait{180000};

// The check as the start arms it, owing the destinations that have
// unanswered renames; to be registered before any command runs.
std::shared_ptr<RenameCheck> arm_rename_check(db::DbPool& pool);

// Asks the server of each destination whose earlier sends never heard back
// about a rename what became of those files, and records the answers (a
// delivered file joins its send); `check`, when given, hears each
// destination settle and is settled whole at the end. Only records sent to
// the destination as it now is, naming this program's own temporary and its
// final name inside their folder, are asked about; the others are dropped
// unasked. Servers that cannot be reached are asked again by the next send
// to them. Blocking: for the start, once the secrets store is ready.
void resolve_unanswered_renames(db::DbPool& pool, const DeliveryNetwork& network, RenameCheck* check = nullptr);

}  // namespace tvl::features::delivery
