/*
 * Indexes the copies of each run in the background, one chunk after another, and lets callers wait
 * for the result. queue() hands out a ticket and starts drain() if none is active for that run;
 * drain() moves indexed_through forward and wakes the waiters. All run state sits in one guarded
 * map, while the index callbacks run outside its lock, so other runs can queue and wait meanwhile.
 */
#include "features/ingest/run_indexing.h"

#include <memory>
#include <utility>

namespace tvl::features::ingest {

RunIndexing& RunIndexing::of(StateRegistry& state) {
  if (auto* made = state.try_get<RunIndexing>()) return *made;
  // Two first calls at once: the registry keeps the first and both use it.
  state.manage(std::make_shared<RunIndexing>());
  return *state.try_get<RunIndexing>();
}

std::uint64_t RunIndexing::queue(TaskSet& tasks, const std::string& run_id, std::vector<std::string> copies,
                                 Index index) {
  bool start = false;
  const std::uint64_t ticket = runs_.with_locked([&](Runs& runs) {
    Run& run = runs[run_id];
    // A chunk queued after forget() revives the run, which then needs another forget() to be
    // dropped.
    run.forgotten = false;
    const std::uint64_t t = ++run.last_ticket;
    run.queued.push_back(Chunk{t, std::move(copies), std::move(index)});
    // Only the call that turns draining from false to true starts a drain, so a run never has two
    // and its chunks stay in ticket order.
    start = !std::exchange(run.draining, true);
    return t;
  });
  if (start && !tasks.spawn_blocking("ingest index", [this, run_id](std::stop_token stop) { drain(run_id, stop); })) {
    // The empty token never asks to stop, so here the chunks are indexed before queue() returns.
    drain(run_id, std::stop_token{});
  }
  return ticket;
}

void RunIndexing::drain(const std::string& run_id, std::stop_token stop) {
  for (;;) {
    std::optional<Chunk> next = runs_.with_locked([&](Runs& runs) -> std::optional<Chunk> {
      Run& run = runs[run_id];
      if (run.queued.empty()) {
        run.draining = false;
        if (run.forgotten) runs.erase(run_id);
        return std::nullopt;
      }
      Chunk chunk = std::move(run.queued.front());
      run.queued.pop_front();
      return chunk;
    });
    if (!next) return;
    // Once the program closes, what is left is reported, not indexed: the
    // next start's sweep takes the copies in.
    std::optional<std::string> failure =
        stop.stop_requested() ? std::optional<std::string>(kClosingText) : next->index(next->copies);
    const bool drained = runs_.with_locked([&](Runs& runs) {
      Run& run = runs[run_id];
      // Advanced after a failure as well, otherwise a wait on this ticket would never end.
      run.indexed_through = next->ticket;
      if (failure) run.failures.emplace_back(next->ticket, std::move(*failure));
      if (!run.queued.empty()) return false;
      // Idle in the same step as the last chunk's rows: whoever waited for
      // them and then ends the run finds nothing still draining.
      run.draining = false;
      if (run.forgotten) runs.erase(run_id);
      return true;
    });
    indexed_.notify_all();
    if (drained) return;
  }
}

std::vector<std::string> RunIndexing::wait(const std::string& run_id, std::optional<std::uint64_t> through) {
  const std::uint64_t target = runs_.with_locked([&](const Runs& runs) -> std::uint64_t {
    auto it = runs.find(run_id);
    if (it == runs.end()) return 0;
    // Capped at the last ticket given out: with 3 chunks queued, a wait through 9 waits for 3.
    return std::min(through.value_or(it->second.last_ticket), it->second.last_ticket);
  });
  return runs_.wait_then(
      indexed_,
      [&](const Runs& runs) {
        auto it = runs.find(run_id);
        return it == runs.end() || it->second.indexed_through >= target;
      },
      [&](Runs& runs) {
        std::vector<std::string> failures;
        auto it = runs.find(run_id);
        if (it == runs.end()) return failures;
        // Failures are copied, not taken out, so a later wait that covers the same ticket reports
        // them again.
        for (const auto& [ticket, text] : it->second.failures) {
          if (ticket <= target) failures.push_back(text);
        }
        return failures;
      });
}

void RunIndexing::forget(const std::string& run_id) {
  runs_.with_locked([&](Runs& runs) {
    auto it = runs.find(run_id);
    if (it == runs.end()) return;
    // The active drain still looks the run up by its id, and erasing it here would make that
    // lookup create an empty one. The drain erases it once the queue is empty.
    if (it->second.draining) {
      it->second.forgotten = true;
    } else {
      runs.erase(it);
    }
  });
}

std::size_t RunIndexing::run_count() const {
  return runs_.with_locked([](const Runs& runs) { return runs.size(); });
}

}  // namespace tvl::features::ingest
