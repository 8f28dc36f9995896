// One named thread that runs queued jobs one after another, started by the
// first job. Its owner is never destroyed, so the thread is never joined: it
// runs until the process ends (what its jobs hold, or what it forked, must
// last as long). A job's exception is logged under `log_target`, never
// fatal. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/guarded.h"

namespace tvl {

class SerialWorker {
 public:
  // `name` keeps 15 characters as the thread's name; `on_start` runs first
  // on the thread (a signal mask, say).
  SerialWorker(std::string name, std::string log_target, std::function<void()> on_start = {});
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues `job`; fails with "spawn <name> thread: <system error>" only when
  // the thread cannot be started (the next post tries again).
  Status post(std::function<void()> job);

 private:
  struct State {
    std::deque<std::function<void()>> jobs;
    std::jthread thread;
  };
  void run();

  const std::string name_;
  const std::string log_target_;
  const std::function<void()> on_start_;
  Guarded<State> state_;
  std::condition_variable ready_;
};

}  // namespace tvl
