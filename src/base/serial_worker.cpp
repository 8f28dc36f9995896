/*
 * Feeds a queue to one thread, which takes jobs from the front in the order they were posted. The
 * queue and the thread handle share one lock, and the condition variable wakes the thread when a
 * job arrives.
 */
#include "base/serial_worker.h"

#include <fmt/format.h>

#include <system_error>

#include "base/logging.h"
#include "base/runtime.h"

namespace tvl {

SerialWorker::SerialWorker(std::string name, std::string log_target, std::function<void()> on_start)
    : name_(std::move(name)), log_target_(std::move(log_target)), on_start_(std::move(on_start)) {}

Status SerialWorker::post(std::function<void()> job) {
  Status queued = state_.with_locked([&](State& s) -> Status {
    // Tested under the lock, so two first posts at once cannot start two threads.
    if (!s.thread.joinable()) {
      try {
        s.thread = spawn_named_thread(name_, [this](std::stop_token) { run(); });
      } catch (const std::system_error& e) {
        return Error(fmt::format("spawn {} thread: {}", name_, e.what()));
      }
    }
    // Reached only with a thread in place, so a failed start leaves no job queued.
    s.jobs.push_back(std::move(job));
    return {};
  });
  if (queued.ok()) ready_.notify_one();
  return queued;
}

void SerialWorker::run() {
  if (on_start_) on_start_();
  while (true) {
    auto job = state_.wait_then(
        ready_, [](const State& s) { return !s.jobs.empty(); },
        [](State& s) {
          // Taken off the queue before it runs, so a job that throws is not run again.
          auto next = std::move(s.jobs.front());
          s.jobs.pop_front();
          return next;
        });
    try {
      job();
    } catch (const std::exception& e) {
      logging::warn(log_target_, "{} job failed: {}", name_, e.what());
    }
  }
}

}  // namespace tvl
