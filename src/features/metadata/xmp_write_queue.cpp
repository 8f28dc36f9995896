#include "features/metadata/xmp_write_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "base/guarded.h"
#include "base/logging.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";

class XmpWriteQueue {
 public:
  // Never destroyed, and its writer never joined: the jobs hold the
  // program's database and folders, which a normal exit tears down first,
  // so the writer runs until the process ends.
  static XmpWriteQueue& instance() {
    static XmpWriteQueue* queue = new XmpWriteQueue();
    return *queue;
  }

  Status push(std::function<void()> job) {
    Status started = state_.with_locked([&](State& s) -> Status {
      if (!s.writer.joinable()) {
        try {
          s.writer = std::jthread([this] { run(); });
        } catch (const std::system_error& e) {
          return Error(std::string("spawn ") + kWriterThreadName + " thread: " + e.what());
        }
      }
      s.jobs.push_back(std::move(job));
      return {};
    });
    if (started.ok()) ready_.notify_one();
    return started;
  }

 private:
  struct State {
    std::deque<std::function<void()>> jobs;
    std::jthread writer;
  };

  void run() {
    // The kernel keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), std::string(kWriterThreadName).substr(0, 15).c_str());
    while (true) {
      auto job = state_.wait_then(
          ready_, [](const State& s) { return !s.jobs.empty(); },
          [](State& s) {
            auto next = std::move(s.jobs.front());
            s.jobs.pop_front();
            return next;
          });
      try {
        job();
      } catch (const std::exception& e) {
        logging::warn(kTarget, "xmp write job failed: {}", e.what());
      }
    }
  }

  Guarded<State> state_;
  std::condition_variable ready_;
};

}  // namespace

Status xmp_write_queue_send(std::function<void()> job) { return XmpWriteQueue::instance().push(std::move(job)); }

}  // namespace tvl::commands::processing
