// blur_set_sensitivity, blur_get_sensitivity, blur_set_status and
// blur_status_for_paths: all four hold the write connection for their
// statements and start no background work.
#include "features/blur/status_commands.h"

#include <string>
#include <vector>

#include "contract/features/blur/records.h"
#include "contract/features/blur/status_commands.commands.h"
#include "db/focus_store.h"
#include "db/pool.h"
#include "db/settings.h"

namespace tvl::features::blur {
namespace {

// Stores the tier and re-flags within one write call. The thresholds are read back through the
// same connection after the tier is set, so the re-flag uses the new ones; the result is whatever
// the re-flag returns.
Result<std::int64_t> blur_set_sensitivity(Call& call,
                                          const contract::blur_status_commands::BlurSetSensitivityArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto tier = args.tier;
  return pool->write([&](db::Connection& c) -> Result<std::int64_t> {
    TRY(settings::set_text(c, settings::keys::kBlurSensitivity, tier));
    // The tier is stored first, so a failed re-flag is applied by the next write.
    return db::reflag_all(c, db::sensitivity_thresholds(c));
  });
}

Result<std::string> blur_get_sensitivity(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  return pool->write([](db::Connection& c) { return db::read_blur_sensitivity(c); });
}

// A given status is set by hand on all the paths; an absent one clears the manual status instead.
Result<std::int64_t> blur_set_status(Call& call, const contract::blur_status_commands::BlurSetStatusArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.paths;
  const auto status = args.status;
  // An empty list returns 0 without touching the database.
  if (paths.empty()) return std::int64_t{0};
  return pool->write([&](db::Connection& c) -> Result<std::int64_t> {
    // Needed only when clearing, which takes the current thresholds along with the paths.
    const auto thresholds = db::sensitivity_thresholds(c);
    if (status) return db::set_manual_status(c, paths, *status);
    TRY(db::clear_manual_status(c, paths, thresholds));
    // Counts the paths asked for, not the rows changed: three paths of which two are equal give 3.
    return static_cast<std::int64_t>(paths.size());
  });
}

// A lookup only, although it goes through the write connection like its neighbours.
Result<std::vector<db::FocusRow>> blur_status_for_paths(
    Call& call, const contract::blur_status_commands::BlurStatusForPathsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto paths = args.paths;
  return pool->write([&](db::Connection& c) { return db::focus_rows(c, paths); });
}

}  // namespace

std::vector<CommandEntry> status_commands() { return TVL_COMMANDS_BLUR_STATUS_COMMANDS; }

}  // namespace tvl::features::blur
