// The search-index step of card ingest runs, behind their copies. Each
// chunk's copies are queued once copied and the chunk answers at once; a
// run's chunks are indexed in order by one task of the state's task set, so
// the next chunk's copy does not wait for them. What needs the rows waits
// for them: the metadata written behind a chunk waits for that chunk, the
// run's end for every chunk. A failure is kept for the run and answered by
// each wait that covers it. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/runtime.h"
#include "base/state.h"

namespace tvl::features::ingest {

inline constexpr std::string_view kClosingText = "the copies are not in the search index: the program is closing";

class RunIndexing {
 public:
  // Indexes copies; answers what went wrong, for the user, or nothing.
  using Index = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

  // The one of `state`, made on first use.
  static RunIndexing& of(StateRegistry& state);

  // Queues `copies` of run `run_id` and answers the chunk's ticket (1, 2, …
  // within the run). Indexing starts on `tasks`; on the caller's thread
  // when that set has stopped.
  std::uint64_t queue(TaskSet& tasks, const std::string& run_id, std::vector<std::string> copies, Index index);

  // Waits until every chunk of the run up to ticket `through` (every chunk
  // queued so far, when none) is indexed; answers the failures of those
  // chunks in order. A run it does not know answers none.
  std::vector<std::string> wait(const std::string& run_id, std::optional<std::uint64_t> through);

  // Drops the run once its queued chunks are indexed (the run's end).
  void forget(const std::string& run_id);

  // Runs known now (for tests: zero once every run was forgotten).
  std::size_t run_count() const;

 private:
  struct Chunk {
    std::uint64_t ticket = 0;
    std::vector<std::string> copies;
    Index index;
  };
  struct Run {
    std::deque<Chunk> queued;
    bool draining = false;  // a task indexes the queue
    bool forgotten = false;
    std::uint64_t last_ticket = 0;
    std::uint64_t indexed_through = 0;
    std::vector<std::pair<std::uint64_t, std::string>> failures;  // by ticket
  };
  using Runs = std::map<std::string, Run>;

  // Indexes the run's chunks in order until its queue is empty.
  void drain(const std::string& run_id, std::stop_token stop);

  Guarded<Runs> runs_;
  std::condition_variable indexed_;
};

}  // namespace tvl::features::ingest
