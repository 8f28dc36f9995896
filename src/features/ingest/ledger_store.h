// The ingest ledger (table ingest_ledger): which card file landed where,
// one row per file (a photo, each of its companions). A file is known by
// its card file name, capture time and size, never by a path. record()
// writes one batch of landed files atomically, with the card files of a
// move still to remove (table ingest_pending_removals), which
// finish_pending_moves() removes after a cut; lookup()
// answers, frame by frame, whether a copy exists, sits on a volume that is
// not connected, or cannot be examined, and forgets rows whose copy is gone
// from a connected volume. Both borrow the pool's read-write connection
// under its lock (the lookup releases it while it probes the disks); any
// thread, usually a blocking-pool one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "db/pool.h"
#include "processing/transfer/ingest_run.h"

namespace tvl::features::ingest {

inline constexpr std::string_view kLedgerTarget = "tarnsvale_local_lib::db::ingest_ledger";

struct FrameQuery {
  std::string name;
  std::optional<std::int64_t> capture_at;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> subsec_ms;
};

struct LedgerVerdict {
  bool hit = false;
  bool skip = false;
  std::optional<std::string> dest_path;
  bool dest_exists = false;
  bool dest_offline = false;
  bool dest_unknown = false;
  bool via_index = false;
};

// What the lookup asks of the disks, so that tests can stand in for
// unplugged and swapped drives.
struct VolumeProbe {
  // The mount point holding `path`.
  std::function<std::string(const std::string& path)> root;
  // Whether the root is a reachable folder (asked once per root).
  std::function<bool(const std::string& root)> online;
  // The device identity now at the root of `path`; none for a "path:" one.
  std::function<std::optional<std::string>(const std::string& path)> current_id;
};

// The live disks, with each root's reachability decided within `limit`.
VolumeProbe system_probe(std::chrono::milliseconds limit = std::chrono::seconds(2));

Status record(db::DbPool& pool, const std::vector<processing::transfer::LedgerEntry>& entries);

// Forgets the pending removals of these card files.
Status settle_removals(db::DbPool& pool, const std::vector<std::string>& sources);

// The card files of moves cut short whose recorded copies hold the same
// bytes are removed; a card file that differs from its copy, or whose copy
// is gone, stays and is forgotten; one on a card that is not connected
// (its folder is not reachable within `limit`) is kept for later, as are
// the card files of `in_this_run`, which a run about to start finishes
// itself. Answers the number removed.
Result<std::uint64_t> finish_pending_moves(db::DbPool& pool, const std::vector<std::string>& in_this_run = {},
                                           std::chrono::milliseconds limit = std::chrono::seconds(2));
Result<std::vector<LedgerVerdict>> lookup(db::DbPool& pool, const std::vector<FrameQuery>& frames,
                                          const VolumeProbe& probe);

}  // namespace tvl::features::ingest
