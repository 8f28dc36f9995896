/*
 * Keeps the database's memory of card frames that have landed and compares it with the disks. A
 * lookup reads the candidate rows for each frame under the pool's lock, then probes the disks
 * through one StatusFinder, turns each candidate list into a verdict and deletes the rows found
 * Missing. Writing goes the other way: record() stores ledger rows and the card files still to be
 * removed in one transaction, and finish_pending_moves() later works through those removals and
 * clears the finished ones with settle_removals().
 */
#include "features/ingest/ledger_store.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>

#include "base/logging.h"
#include "platform/folder_probe.h"
#include "processing/transfer/finish_move.h"
#include "processing/transfer/volume_id.h"

namespace tvl::features::ingest {
namespace {

using processing::transfer::LedgerEntry;

// Only Missing leads to a row being deleted. Unreadable is kept apart from it so that a permission
// or I/O error does not make the ledger forget a copy that may still be there.
enum class DestStatus { Exists, Offline, Unreadable, Missing };

struct Candidate {
  std::int64_t id = 0;
  std::string dest_path;
  std::optional<std::int32_t> capture_subsec_ms;
  std::optional<std::string> dest_volume_uuid;
  bool backfilled = false;
};

Result<Candidate> read_candidate(const db::Row& row) {
  Candidate c;
  c.id = row.int_at(0).value_or(0);
  c.dest_path = row.text_at(1).value_or("");
  if (auto sub = row.int_at(2)) {
    // Checked before the narrowing cast, which would otherwise turn 2147483648 into a negative
    // number. The error passes up through read_candidates, so one such row fails the whole lookup,
    // not just its frame.
    if (*sub < INT32_MIN || *sub > INT32_MAX) {
      return Error("ingest_ledger row " + std::to_string(c.id) + ": capture_subsec_ms " + std::to_string(*sub) +
                   " is out of range");
    }
    c.capture_subsec_ms = static_cast<std::int32_t>(*sub);
  }
  c.dest_volume_uuid = row.text_at(3);
  c.backfilled = row.int_at(4).value_or(0) != 0;
  return c;
}

// Every frame's candidates, full-key rows before short-key rows.
Result<std::vector<std::vector<Candidate>>> read_candidates(db::Connection& conn,
                                                            const std::vector<FrameQuery>& frames) {
  auto stmt = TRY(conn.prepare(
      "SELECT id, dest_path, capture_subsec_ms, dest_volume_uuid, backfilled FROM ingest_ledger WHERE frame_key = ?1"));
  std::vector<std::vector<Candidate>> out;
  for (const auto& f : frames) {
    std::vector<std::string> keys{processing::transfer::frame_key(f.name, f.capture_at, f.size)};
    // The short key needs a capture time, so a frame without one is looked up by its full key
    // alone. The key order carries into the list, and verdict() relies on it when it takes the
    // first match or the front candidate.
    if (f.capture_at) keys.push_back(processing::transfer::short_frame_key(f.name, *f.capture_at));
    std::vector<Candidate> found;
    for (const auto& key : keys) {
      TRY(stmt.reset());
      TRY(stmt.bind({key}));
      while (TRY(stmt.step())) {
        auto c = TRY(read_candidate(stmt.row()));
        // The sub-second part rules a row out only when both sides have one: 120 against 450 is
        // dropped, 120 against a row without a value stays. Both are widened because comparing
        // unsigned with signed directly would turn a negative stored value into a large positive
        // one.
        if (f.subsec_ms && c.capture_subsec_ms &&
            static_cast<std::int64_t>(*f.subsec_ms) != static_cast<std::int64_t>(*c.capture_subsec_ms)) {
          continue;
        }
        found.push_back(std::move(c));
      }
    }
    // Pushed even when empty, so that list i, and later verdict i, belongs to frame i.
    out.push_back(std::move(found));
  }
  return out;
}

// Answers the state of a candidate's copy and remembers it for the length of one lookup. Verdicts
// and pruning ask about the same rows, so a copy that counted as existing for a verdict cannot
// turn Missing a moment later and lose its row. It holds the probe by reference, so the probe must
// outlive it.
class StatusFinder {
 public:
  explicit StatusFinder(const VolumeProbe& probe) : probe_(probe) {}

  DestStatus status(const Candidate& c) {
    // The volume is part of the key because two rows can name the same path on different volumes,
    // and one may be Offline while the other Exists.
    const auto key = std::make_pair(c.dest_path, c.dest_volume_uuid.value_or(""));
    if (auto it = by_pair_.find(key); it != by_pair_.end()) return it->second;
    const DestStatus s = decide(c);
    by_pair_.emplace(key, s);
    return s;
  }

 private:
  // Goes from the volume to the file: a missing file means the copy is gone only once the right
  // volume is known to be mounted. Testing the file first would report every copy on an unplugged
  // drive as Missing and have its row pruned.
  DestStatus decide(const Candidate& c) {
    const std::string root = probe_.root(c.dest_path);
    auto online = online_.find(root);
    if (online == online_.end()) online = online_.emplace(root, probe_.online(root)).first;
    if (!online->second) return DestStatus::Offline;
    const std::string stored = c.dest_volume_uuid.value_or("");
    if (stored.starts_with("path:")) {
      // A volume known only by where it was mounted: another mount point
      // holding the path now means that volume is not there.
      if (stored.substr(5) != root) return DestStatus::Offline;
    } else if (!stored.empty()) {
      auto id = ids_.find(root);
      if (id == ids_.end()) id = ids_.emplace(root, probe_.current_id(c.dest_path)).first;
      // When the current identity cannot be told, the volume is not ruled out and the stat below
      // decides, as it does for a row that stored no identity.
      if (id->second && *id->second != stored) return DestStatus::Offline;
    }
    struct stat st {};
    if (::stat(c.dest_path.c_str(), &st) == 0) return DestStatus::Exists;
    // ENOTDIR counts as gone too: a parent folder of the path is now a plain file.
    return errno == ENOENT || errno == ENOTDIR ? DestStatus::Missing : DestStatus::Unreadable;
  }

  const VolumeProbe& probe_;
  std::map<std::pair<std::string, std::string>, DestStatus> by_pair_;
  std::map<std::string, bool> online_;
  std::map<std::string, std::optional<std::string>> ids_;
};

LedgerVerdict verdict(const std::vector<Candidate>& candidates, StatusFinder& statuses) {
  LedgerVerdict v;
  if (candidates.empty()) return v;
  v.hit = true;
  struct Rule {
    bool backfilled;
    DestStatus status;
    bool LedgerVerdict::*flag;
  };
  // The order is the priority, since the outer loop runs over rules: with candidates Offline and
  // then Exists, the second one wins as dest_exists. Backfilled rows come last and count only when
  // their file exists; an offline or unreadable one never causes a skip.
  static constexpr Rule kRules[] = {
      {false, DestStatus::Exists, &LedgerVerdict::dest_exists},
      {false, DestStatus::Offline, &LedgerVerdict::dest_offline},
      {false, DestStatus::Unreadable, &LedgerVerdict::dest_unknown},
      {true, DestStatus::Exists, &LedgerVerdict::dest_exists},
  };
  for (const auto& rule : kRules) {
    for (const auto& c : candidates) {
      if (c.backfilled != rule.backfilled || statuses.status(c) != rule.status) continue;
      v.skip = true;
      v.*rule.flag = true;
      v.via_index = rule.backfilled;
      v.dest_path = c.dest_path;
      return v;
    }
  }
  // Known but not to be skipped, for example when every copy is Missing. The path still tells
  // where the first candidate went, even if lookup() then prunes that row.
  v.dest_path = candidates.front().dest_path;
  return v;
}

// All or nothing, and a failure is not passed to the caller: the rows stay and a later lookup of
// the same frames meets them again.
void prune(db::DbPool& pool, const std::vector<std::int64_t>& ids) {
  const bool pruned = pool.write([&](db::Connection& conn) -> bool {
    auto tx = conn.begin();
    if (!tx) return false;
    for (auto id : ids) {
      if (!conn.execute("DELETE FROM ingest_ledger WHERE id = ?1", {id})) return false;  // rolled back by tx
    }
    return tx->commit().ok();
  });
  if (pruned) {
    logging::info(kLedgerTarget, "ingest ledger: pruned {} row(s) whose file is gone from a mounted volume",
                  ids.size());
  }
}

}  // namespace

VolumeProbe system_probe(std::chrono::milliseconds limit) {
  auto cache = std::make_shared<processing::transfer::VolumeIdCache>();  // shared by the three callbacks
  return VolumeProbe{[cache](const std::string& path) { return cache->root(path); },
                     [limit](const std::string& root) { return platform::folder_exists_within(root, limit); },
                     [cache](const std::string& path) -> std::optional<std::string> {
                       auto id = cache->identity(path);
                       // Without a device identity there is nothing to compare with a stored one,
                       // so decide() gets none instead of a mismatch that would read as Offline.
                       if (!processing::transfer::is_device_identity(id)) return std::nullopt;
                       return id;
                     }};
}

Status record(db::DbPool& pool, const std::vector<LedgerEntry>& entries) {
  return pool.write([&](db::Connection& conn) -> Status {
    auto tx = TRY(conn.begin());
    // A path holds one file, so rows that tie it to another frame are dropped. If frame B now lies
    // where frame A was recorded, keeping A's row would make a lookup of A find B's file and skip
    // A.
    auto forget = TRY(conn.prepare("DELETE FROM ingest_ledger WHERE dest_path = ?1 AND frame_key <> ?2"));
    // Recording the same frame at the same path again refreshes its row, and a backfilled row
    // becomes an ordinary one, which verdict() ranks higher.
    auto upsert = TRY(conn.prepare(
        "INSERT INTO ingest_ledger (frame_key, dest_path, dest_volume_uuid, card_vol_uuid, capture_subsec_ms, run_id, "
        "backfilled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0) ON CONFLICT(frame_key, dest_path) DO UPDATE SET "
        "dest_volume_uuid = excluded.dest_volume_uuid, card_vol_uuid = excluded.card_vol_uuid, capture_subsec_ms = "
        "excluded.capture_subsec_ms, run_id = excluded.run_id, ingested_at = CURRENT_TIMESTAMP, backfilled = 0"));
    auto pending = TRY(conn.prepare(
        "INSERT INTO ingest_pending_removals (source_path, dest_path) VALUES (?1, ?2) ON "
        "CONFLICT(source_path) DO UPDATE SET dest_path = excluded.dest_path, created_at = CURRENT_TIMESTAMP"));
    for (const auto& e : entries) {
      if (e.pending_source) {
        TRY(pending.reset());
        TRY(pending.bind({*e.pending_source, e.dest_path}));
        while (TRY(pending.step())) {
        }
      }
      TRY(forget.reset());
      TRY(forget.bind({e.dest_path, e.frame_key}));
      while (TRY(forget.step())) {
      }
      TRY(upsert.reset());
      std::optional<std::int64_t> sub;
      if (e.capture_subsec_ms) sub = *e.capture_subsec_ms;
      TRY(upsert.bind({e.frame_key, e.dest_path, e.dest_volume_uuid, e.card_vol_uuid, sub, e.run_id}));
      while (TRY(upsert.step())) {
      }
    }
    return tx.commit();
  });
}

Status settle_removals(db::DbPool& pool, const std::vector<std::string>& sources) {
  return pool.write([&](db::Connection& conn) -> Status {
    auto tx = TRY(conn.begin());
    for (const auto& source : sources) {
      TRY(conn.execute("DELETE FROM ingest_pending_removals WHERE source_path = ?1", {source}));
    }
    return tx.commit();
  });
}

Result<std::uint64_t> finish_pending_moves(db::DbPool& pool, const std::vector<std::string>& in_this_run,
                                           std::chrono::milliseconds limit) {
  const std::set<std::string> left(in_this_run.begin(), in_this_run.end());
  using processing::transfer::SourceRemoval;
  auto rows = TRY(pool.write([](db::Connection& conn) {
    return conn.query("SELECT source_path, dest_path FROM ingest_pending_removals ORDER BY source_path");
  }));
  std::uint64_t removed = 0;
  std::vector<std::string> settled;
  // Each folder is probed once, so hundreds of files on a pulled card cost one wait of up to
  // `limit`, not one each.
  std::map<std::string, bool> reachable;  // per card folder
  for (const auto& row : rows) {
    const std::string source = row.text_at(0).value_or("");
    const std::string dest = row.text_at(1).value_or("");
    if (left.contains(source)) continue;
    const std::string folder = std::filesystem::path(source).parent_path().string();
    auto online = reachable.find(folder);
    if (online == reachable.end())
      online = reachable.emplace(folder, platform::folder_exists_within(folder, limit)).first;
    if (!online->second) continue;
    // Every outcome but Failed settles the entry; a failed removal keeps its row and is tried by a
    // later call.
    switch (processing::transfer::remove_moved_source(source, dest)) {
      case SourceRemoval::Removed:
        ++removed;
        settled.push_back(source);
        break;
      case SourceRemoval::AlreadyGone:
        settled.push_back(source);
        break;
      case SourceRemoval::Differs:
        logging::warn(kLedgerTarget, "ingest: {} differs from its copy {} — left on the card", source, dest);
        settled.push_back(source);
        break;
      case SourceRemoval::Failed:
        logging::warn(kLedgerTarget, "ingest: {} could not be removed after its move; tried again later", source);
        break;
    }
  }
  // Cleared only after the files were dealt with, so a stop in between leaves the rows for the
  // next call instead of losing track of a card file.
  if (!settled.empty()) TRY(settle_removals(pool, settled));
  if (removed > 0) logging::info(kLedgerTarget, "ingest: finished {} move(s) an earlier run left on the card", removed);
  return removed;
}

Result<std::vector<LedgerVerdict>> lookup(db::DbPool& pool, const std::vector<FrameQuery>& frames,
                                          const VolumeProbe& probe) {
  if (frames.empty()) return std::vector<LedgerVerdict>{};
  auto candidates = TRY(pool.write([&](db::Connection& conn) { return read_candidates(conn, frames); }));
  StatusFinder statuses(probe);
  std::vector<LedgerVerdict> out;
  for (const auto& list : candidates) out.push_back(verdict(list, statuses));
  std::vector<std::int64_t> gone;
  // Goes over every candidate again because verdict() stops at its first match and may not have
  // looked at the rest.
  for (const auto& list : candidates) {
    for (const auto& c : list) {
      if (statuses.status(c) == DestStatus::Missing) gone.push_back(c.id);
    }
  }
  if (!gone.empty()) prune(pool, gone);
  return out;
}

}  // namespace tvl::features::ingest
