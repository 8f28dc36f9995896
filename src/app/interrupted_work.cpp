/*
 * Runs six repairs one after another against the same pool; one that fails is logged as a warning
 * and the next still runs. Three of them go through pool.write and get a connection, the other
 * three take the pool itself. Nothing is returned to the caller, so the log is where a failure
 * shows.
 */
#include "app/interrupted_work.h"

#include "base/logging.h"
#include "db/detect_run_store.h"
#include "features/delivery/job_commands.h"
#include "features/ingest/ledger_store.h"
#include "features/memos/store.h"
#include "features/metadata/ratings.h"
#include "features/rosters/roster_store.h"

namespace tvl {
namespace {

constexpr std::string_view kInterruptedTarget = "tarnsvale_local_lib";

}  // namespace

void recover_interrupted_work(AppHandle& app, db::DbPool& pool) {
  // The result carries a count, so finding no drafts stays silent.
  if (auto drafts = db::roster::remove_stale_drafts(pool); !drafts) {
    logging::warn(kInterruptedTarget, "roster drafts of an earlier import not removed: {}", drafts.error().full());
  } else if (*drafts > 0) {
    logging::info(kInterruptedTarget, "removed {} roster draft(s) of an import an earlier process did not finish",
                  *drafts);
  }

  // The write returns the ids of the jobs, so each gets its own warning and an empty list logs
  // nothing.
  auto runs = pool.write([](db::Connection& c) { return db::fail_unfinished_detect_runs(c); });
  if (!runs) {
    logging::warn(kInterruptedTarget, "unfinished detection runs not marked failed: {}", runs.error().full());
  } else {
    for (std::int64_t job : *runs) {
      logging::warn(kInterruptedTarget, "detect_job {}: the run of an earlier process did not finish; marked failed",
                    job);
    }
  }

  // app_setup arms the rename check only after this function has returned, so these sends are
  // already marked by then.
  auto sends = pool.write([](db::Connection& c) { return features::delivery::fail_interrupted_sends(c); });
  if (!sends) {
    logging::warn(kInterruptedTarget, "unfinished sends not marked failed: {}", sends.error().full());
  } else {
    for (std::int64_t id : *sends) {
      logging::warn(kInterruptedTarget, "send {}: an earlier process stopped before it finished; marked failed", id);
    }
  }

  if (auto moves = features::ingest::finish_pending_moves(pool); !moves) {
    logging::warn(kInterruptedTarget, "card files of earlier moves not removed: {}", moves.error().full());
  }

  // Yields a count rather than ids, hence one summary line instead of one per memo.
  auto memos = pool.write([](db::Connection& c) { return features::memos::fail_interrupted_transcriptions(c); });
  if (!memos) {
    logging::warn(kInterruptedTarget, "unfinished memo transcriptions not marked failed: {}", memos.error().full());
  } else if (*memos > 0) {
    logging::warn(kInterruptedTarget, "{} memo transcription(s) of an earlier process did not finish; marked failed",
                  *memos);
  }

  // The one step that needs app as well as the pool.
  if (auto owed = commands::ratings::retry_owed_mirrors(app, pool, std::nullopt); !owed) {
    logging::warn(kInterruptedTarget, "owed XMP mirrors not resumed: {}", owed.error().full());
  }
}

}  // namespace tvl
