#include "features/metadata/xmp_write_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/logging.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::commands::processing";

class XmpWriteQueue {
 public:
  static XmpWriteQueue& instance() {
    static XmpWriteQueue* queue = new XmpWriteQueue();  // never destroyed: the writer outlives main
    return *queue;
  }

  Status push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        // Never joined: the writer runs until the process ends.
        std::thread(&XmpWriteQueue::run, this).detach();
        started_ = true;
      } catch (const std::system_error& e) {
        return Error(std::string("spawn ") + kWriterThreadName + " thread: " + e.what());
      }
    }
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return {};
  }

 private:
  void run() {
    // The kernel keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), std::string(kWriterThreadName).substr(0, 15).c_str());
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        logging::warn(kTarget, "xmp write job failed: {}", e.what());
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool started_ = false;                    // guarded by mutex_
};

}  // namespace

Status xmp_write_queue_send(std::function<void()> job) { return XmpWriteQueue::instance().push(std::move(job)); }

}  // namespace tvl::commands::processing
