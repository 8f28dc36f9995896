// The launch sweep of the photo index: once per launch it drops the roots
// too broad to index (with the rows only they covered), then re-walks every
// reachable promoted root one after another, re-reading new and changed
// files and pruning rows of files that are gone. It reports nothing but log
// lines. Blocking; run on the blocking pool. No guard against a second run:
// runs meet only on the pool's write lock.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/state.h"
#include "db/pool.h"
#include "features/search/index_files.h"

namespace tvl::features::search {

struct RootSweepStats {
  std::string root;
  std::uint64_t files = 0;
  std::uint64_t indexed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

inline constexpr std::size_t kBroadPageRows = 20000;

// Removes the rows of too-broad roots that no kept root covers and that
// carry no former file name (an empty preserved_name_lc), then the roots'
// own rows. The rows go first, so a failure leaves the roots listed for the
// next launch to try again.
Status drop_too_broad_roots(db::DbPool& pool, const std::optional<std::string>& home,
                            std::size_t page_rows = kBroadPageRows);

// Sweeps one root; a root that is gone or cannot be listed answers zero
// counts and keeps its rows, as does one that vanishes before the prune.
Result<RootSweepStats> sweep_one_root(db::DbPool& pool, const TagReader& read, const std::string& root);

// The sweep's body after the start delay: `pool` null means "not ready".
// Once `stop` is requested no further root is started.
void run_launch_sweep(db::DbPool* pool, const Result<std::string>& exiftool_path,
                      const std::optional<std::string>& home, std::stop_token stop = {});

// The start-up task: looks the pool up, resolves ExifTool and the home
// folder, and sweeps.
void launch_sweep(const StateRegistry& state, std::stop_token stop = {});

// $HOME when set and not empty.
std::optional<std::string> home_folder();

}  // namespace tvl::features::search
