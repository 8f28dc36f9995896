/*
 * Numbers each record handed over and lets one background thread store them in batches. Callers
 * append under the lock and signal queued_cv_; the thread swaps the queue out, writes it with the
 * lock released, then raises the written count and signals written_cv_. Numbers follow queue
 * order, so a caller knows its record was dealt with once the count reaches its number.
 */
#include "features/delivery/send_recorder.h"

#include <system_error>
#include <utility>

#include "base/logging.h"
#include "base/runtime.h"

namespace tvl::features::delivery {

SendRecorder::SendRecorder(db::DbPool& pool, std::int64_t send_id, RenameScope scope)
    : pool_(pool), send_id_(send_id), scope_(std::move(scope)) {
  try {
    // Started last, when the members run() uses are ready. The stop token is ignored: the closing
    // flag ends the loop.
    thread_ = spawn_named_thread("send-records", [this](std::stop_token) { run(); });
  } catch (const std::system_error& e) {
    logging::warn(kLogTarget, "send {}: no thread for its records ({}); the workers write them", send_id, e.what());
  }
}

SendRecorder::~SendRecorder() {
  if (!thread_.joinable()) return;
  // Must be set before the join, as run() returns only once closing is set and the queue is empty.
  state_.with_locked([](State& s) { s.closing = true; });
  queued_cv_.notify_one();
  thread_.join();
}

void SendRecorder::record_outcome(LandedOutcome landed) {
  if (!thread_.joinable()) {
    const std::uint64_t n = state_.with_locked([](State& s) { return ++s.queued; });
    done(n, write({Item(std::move(landed))}, n - 1));
    return;
  }
  // The writer wakes for the first outcome (its wait starts) and for a full batch.
  const bool wake = state_.with_locked([&](State& s) {
    // Appending and counting share one lock, so queue position and item number cannot drift apart;
    // run() derives the numbers from that.
    s.queue.emplace_back(std::move(landed));
    ++s.queued;
    return s.queue.size() == 1 || s.queue.size() >= kOutcomeBatch;
  });
  if (wake) queued_cv_.notify_one();
}

Status SendRecorder::record_rename(const PendingRename& rename) {
  std::uint64_t n = 0;
  if (!thread_.joinable()) {
    n = state_.with_locked([](State& s) { return ++s.queued; });
    done(n, write({Item(rename)}, n - 1));
  } else {
    n = state_.with_locked([&](State& s) {
      s.queue.emplace_back(rename);
      ++s.renames;
      return ++s.queued;
    });
    queued_cv_.notify_one();
  }
  // Without a thread, done() has already raised the count to n, so this does not block.
  return state_.wait_then(
      written_cv_, [n](const State& s) { return s.written >= n; },
      [n](State& s) -> Status {
        auto it = s.rename_failures.find(n);
        if (it == s.rename_failures.end()) return {};
        Error e = std::move(it->second);
        // Each failure has one waiter, which removes it so that the map does not grow.
        s.rename_failures.erase(it);
        return e;
      });
}

void SendRecorder::flush() {
  if (thread_.joinable()) {
    state_.with_locked([](State& s) { ++s.flushing; });
    queued_cv_.notify_one();
  }
  // The count is read afresh at each check, so items handed over during the wait prolong it.
  state_.wait_then(
      written_cv_, [](const State& s) { return s.written >= s.queued; },
      [](State& s) { s.flushing -= s.flushing > 0; });
}

void SendRecorder::run() {
  auto due = [](const State& s) {
    return s.closing || s.renames > 0 || s.flushing > 0 || s.queue.size() >= kOutcomeBatch;
  };
  while (true) {
    std::vector<Item> batch;
    std::uint64_t first = 0;
    // Requires an item or closing, so a flush() on an empty queue does not make the loop spin.
    state_.wait_then(
        queued_cv_, [](const State& s) { return !s.queue.empty() || s.closing; }, [](State&) {});
    // Something is queued: outcomes alone wait a moment for company.
    const bool closing = state_.wait_for_then(queued_cv_, kOutcomeWait, due, [&](State& s) {
      batch.swap(s.queue);
      // With 10 items handed over and 3 of them in the batch, first is 7 and the batch holds items
      // 8 to 10.
      first = s.queued - batch.size();
      s.renames = 0;
      return s.closing;
    });
    // A closing round that still found items writes them and loops once more, so the queue is
    // drained before the thread ends.
    if (batch.empty() && closing) return;
    if (!batch.empty()) done(first + batch.size(), write(batch, first));
  }
}

std::map<std::uint64_t, Error> SendRecorder::write(const std::vector<Item>& batch, std::uint64_t first) {
  std::map<std::uint64_t, Error> failures;
  auto together = pool_.write([&](db::Connection& c) -> Status {
    auto tx = TRY(c.begin(db::TxMode::Immediate));
    for (const auto& item : batch) TRY(write_one(c, item));
    return tx.commit();
  });
  if (together) return failures;
  // One item the database refuses must not take the others with it.
  for (std::size_t k = 0; k < batch.size(); ++k) {
    auto alone = pool_.write([&](db::Connection& c) -> Status {
      auto tx = TRY(c.begin(db::TxMode::Immediate));
      TRY(write_one(c, batch[k]));
      return tx.commit();
    });
    if (alone) continue;
    // Nobody waits for an outcome, so its failure is only logged; a rename's goes back to its
    // caller under the item number.
    if (const auto* landed = std::get_if<LandedOutcome>(&batch[k])) {
      logging::warn(kLogTarget, "recording the outcome of {} in send {}: {}", landed->outcome.source_path, send_id_,
                    alone.error().full());
    } else {
      failures.emplace(first + k + 1, std::move(alone).error());
    }
  }
  return failures;
}

Status SendRecorder::write_one(db::Connection& conn, const Item& item) {
  if (const auto* landed = std::get_if<LandedOutcome>(&item)) return append_outcome(conn, send_id_, *landed);
  const auto& p = std::get<PendingRename>(item);
  TRY(insert_pending_rename(conn, send_id_, scope_, p.source_path, p.remote_dir, p.temporary, p.final_name, p.bytes));
  return {};
}

void SendRecorder::done(std::uint64_t last, std::map<std::uint64_t, Error> failures) {
  state_.with_locked([&](State& s) {
    // Callers writing their own items can finish out of order; max keeps the count from going
    // back. Failures are merged under the same lock, so a waiter that sees its number reached also
    // finds its error.
    s.written = std::max(s.written, last);
    s.rename_failures.merge(failures);
  });
  // Waiters hold different numbers, so all must check again.
  written_cv_.notify_all();
}

}  // namespace tvl::features::delivery
