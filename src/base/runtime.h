// The process's executors: a multi-threaded pool for command bodies and
// start-up tasks, and a larger blocking pool for database, file, image and
// model work. Exceptions never escape a task: they are logged (spawn) or
// become the error "<name> task join: <what>" (blocking tasks).
// Thread-safe; the global runtime lives until the process ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/guarded.h"

// The pools stay out of this header: it is read by most of the program,
// and Asio's headers cost more to compile than most files that include it.
namespace boost::asio {
class io_context;
}

namespace tvl {

template <typename T>
class BlockingTask;

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& global();

  // Runs `fn` on the executor; the handle is not kept.
  void spawn(std::string name, std::function<void()> fn);

  // Runs `fn` on the blocking pool; join() waits for its value.
  template <typename F>
  auto spawn_blocking(std::string name, F fn) -> BlockingTask<std::invoke_result_t<F>>;

  // Runs `fn` on the executor after `delay`.
  void spawn_after(std::string name, std::chrono::milliseconds delay, std::function<void()> fn);

  // Queues `fn` on the blocking pool; its exceptions are the caller's to catch.
  void post_blocking(std::function<void()> fn);

  boost::asio::io_context& blocking_pool();

 private:
  friend class TaskSet;  // its delays wait on the executor's timers
  // Work posted before a pool's threads run waits for them. Destruction
  // lets every queued task finish, then joins the threads.
  struct Pool;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
  // Creates the pools' threads, off the caller's thread: seventy thread
  // creations were a third of the program's start before its first page.
  std::jthread starter_;
};

// A value being computed on the blocking pool.
template <typename T>
class BlockingTask {
 public:
  BlockingTask(std::string name, std::future<T> f) : name_(std::move(name)), future_(std::move(f)) {}

  // Waits; an exception from the task becomes "<name> task join: <what>".
  Result<T> join() {
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (const std::exception& e) {
      return Error(name_ + " task join: " + e.what());
    } catch (...) {
      return Error(name_ + " task join: unknown exception");
    }
  }

 private:
  std::string name_;
  std::future<T> future_;
};

template <typename F>
auto Runtime::spawn_blocking(std::string name, F fn) -> BlockingTask<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto future = task->get_future();
  post_blocking([task] { (*task)(); });
  return BlockingTask<T>(std::move(name), std::move(future));
}

// A group of tasks that share one stop token and are joined together. The
// object whose state the tasks use holds the set, so its end stops them:
// stop() refuses new tasks, cancels the delays still pending and asks the
// running ones to stop; the destructor stops and waits. A task may add more
// tasks to its own set; join() waits for those too.
class TaskSet {
 public:
  explicit TaskSet(Runtime& rt) : rt_(rt) {}
  ~TaskSet() {
    stop();
    join();
  }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // On the executor.
  void spawn(std::string name, std::function<void(std::stop_token)> fn);
  // On the executor after `delay`, unless the set stops first.
  void spawn_after(std::string name, std::chrono::milliseconds delay, std::function<void(std::stop_token)> fn);
  // On the blocking pool. False when the set has stopped and the task was
  // not started.
  bool spawn_blocking(std::string name, std::function<void(std::stop_token)> fn);
  void request_stop() { stop_.request_stop(); }
  void stop();
  std::stop_token token() const { return stop_.get_token(); }
  // Waits for every spawned task.
  void join();
  // Waits until `deadline` at most; true when every task has ended.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Tasks {
    std::vector<std::future<void>> running;
    // Cancels the timer of each delay still pending, by its number.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> pending;
    std::uint64_t next = 0;
    bool stopped = false;  // set with the cancels taken, so no delay slips past stop()
  };
  // Registers a task about to start and answers the promise it keeps, or
  // null once the set has stopped.
  std::shared_ptr<std::promise<void>> enlist();

  Runtime& rt_;
  std::stop_source stop_;
  Guarded<Tasks> tasks_;
};

// Runs fn(i) once for every i in [0, n) on at most `max_workers` threads
// (0: one per core): the calling thread and helpers on the blocking pool. The
// calling thread works too, so the loop finishes even when no helper ever
// starts (a pool that is busy or cannot take more work). Once `stop` is
// requested no further index is started. An exception from fn stops the
// rest and becomes the error "parallel_for task join: <what>". Returns when
// every started call has returned.
Status parallel_for(Runtime& runtime, std::size_t n, std::stop_token stop, const std::function<void(std::size_t)>& fn,
                    std::size_t max_workers = 0);

// Starts a long-lived thread named `name` (the kernel keeps 15 characters).
// Its exceptions are logged, never fatal. Every thread of the program is
// started here. Throws std::system_error when no thread can be made.
std::jthread spawn_named_thread(std::string name, std::function<void(std::stop_token)> fn);

// Runs `io` until it stops or runs out of work; a handler that throws is
// logged as a failure of `name` and the loop goes on with the next, so one
// failed handler ends neither the thread nor the program.
void run_io_context(boost::asio::io_context& io, const std::string& name);

}  // namespace tvl
