/*
 * Runs jobs that may block forever on a small set of threads that grows on demand. post queues a
 * job under the lock that also covers the idle count, and run takes jobs oldest first and returns
 * its thread to the idle state after each.
 */
#include "base/abandonable.h"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "base/runtime.h"

namespace tvl {
namespace {

class AbandonablePool {
 public:
  static AbandonablePool& instance() {
    static AbandonablePool* pool = new AbandonablePool();  // never destroyed: its threads may never return
    return *pool;
  }

  bool post(std::function<void()> job) {
    const bool queued = state_.with_locked([&](State& s) {
      // Queued jobs already claim idle threads: with one thread idle and one job queued, the next
      // job needs a thread of its own.
      if (s.idle <= s.jobs.size()) {
        if (s.threads.size() >= kMaxAbandonableThreads) return false;
        try {
          s.threads.push_back(spawn_named_thread("blocking-call", [this](std::stop_token) { run(); }));
        } catch (const std::system_error&) {
          if (s.idle <= s.jobs.size()) return false;
        }
      }
      s.jobs.push_back(std::move(job));
      return true;
    });
    if (queued) ready_.notify_one();
    return queued;
  }

 private:
  struct State {
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    std::vector<std::jthread> threads;
  };

  void run() {
    while (true) {
      state_.with_locked([](State& s) { ++s.idle; });
      auto job = state_.wait_then(
          ready_, [](const State& s) { return !s.jobs.empty(); },
          [](State& s) {
            // The count drops together with the pop, so post never counts this thread as free for
            // a second job.
            --s.idle;
            auto next = std::move(s.jobs.front());
            s.jobs.pop_front();
            return next;
          });
      try {
        job();
      } catch (...) {
        // The caller's future holds what it threw.
      }
    }
  }

  Guarded<State> state_;
  std::condition_variable ready_;
};

}  // namespace

bool post_abandonable(std::function<void()> job) { return AbandonablePool::instance().post(std::move(job)); }

}  // namespace tvl
