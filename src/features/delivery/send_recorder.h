// The one writer of a running send's records. The upload workers hand it
// each file's outcome and go on; it writes whatever has gathered in one
// transaction at a time, on a thread of its own, so that no worker waits
// for the database. A rename's record must be stored before the rename goes
// out, so record_rename() waits for the transaction that holds it (shared
// with whatever else gathered meanwhile). Outcomes alone wait up to
// kOutcomeWait for a rename's transaction to ride in, so that a file costs
// one commit rather than two; a file whose outcome is lost to a kill
// meanwhile still has its rename record. Thread-safe; the destructor writes
// what is still queued and joins the thread. The pool outlives the recorder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"
#include "db/pool.h"
#include "features/delivery/records.h"
#include "features/delivery/send_engine.h"

namespace tvl::features::delivery {

class SendRecorder {
 public:
  static constexpr std::chrono::milliseconds kOutcomeWait{100};
  // Outcomes that are written without waiting for a rename.
  static constexpr std::size_t kOutcomeBatch = 64;

  SendRecorder(db::DbPool& pool, std::int64_t send_id, RenameScope scope);
  ~SendRecorder();
  SendRecorder(const SendRecorder&) = delete;
  SendRecorder& operator=(const SendRecorder&) = delete;

  // Queues a landed outcome; returns at once. A write that fails is logged.
  void record_outcome(LandedOutcome landed);
  // Stores the record of a rename about to be sent; answers once it is
  // stored, or why it could not be.
  Status record_rename(const PendingRename& rename);
  // Waits until everything handed over so far is written (or failed).
  void flush();

 private:
  using Item = std::variant<LandedOutcome, PendingRename>;
  struct State {
    std::vector<Item> queue;
    std::uint64_t queued = 0;                        // items handed over
    std::uint64_t written = 0;                       // items whose transaction has ended
    std::map<std::uint64_t, Error> rename_failures;  // by the item's number, until its waiter takes it
    std::size_t renames = 0;                         // renames in the queue: it is written at once
    std::size_t flushing = 0;                        // callers of flush() waiting
    bool closing = false;
  };

  void run();
  // Writes `batch` (items first + 1 .. first + size) and answers the
  // failures of its renames by item number.
  std::map<std::uint64_t, Error> write(const std::vector<Item>& batch, std::uint64_t first);
  Status write_one(db::Connection& conn, const Item& item);
  void done(std::uint64_t last, std::map<std::uint64_t, Error> failures);

  db::DbPool& pool_;
  const std::int64_t send_id_;
  const RenameScope scope_;  // the destination each rename record keeps
  Guarded<State> state_;
  std::condition_variable queued_cv_, written_cv_;
  // Empty when no thread could be started: then each caller writes its own item.
  std::jthread thread_;
};

}  // namespace tvl::features::delivery
