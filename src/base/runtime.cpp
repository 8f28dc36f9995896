#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <optional>

#include "base/logging.h"

namespace tvl {
namespace {

constexpr std::string_view kTarget = "tarnsvale_local_lib::runtime";

void run_guarded(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    logging::error(kTarget, "task {} failed: {}", name, e.what());
  } catch (...) {
    logging::error(kTarget, "task {} failed with an unknown exception", name);
  }
}

std::size_t default_workers() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

struct Runtime::Pool {
  Pool(std::size_t threads, std::string pool_name)
      : size(threads), name(std::move(pool_name)), guard(boost::asio::make_work_guard(context)) {}
  void start();
  void finish();
  std::size_t size;
  std::string name;
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::vector<std::jthread> threads;
};

void Runtime::Pool::start() {
  threads.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    try {
      threads.push_back(spawn_named_thread(name, [this](std::stop_token) { run_io_context(context, name); }));
    } catch (const std::system_error& e) {
      // The threads made so far take the work; with none yet, the next try.
      logging::error(kTarget, "{}: {} of {} threads started: {}", name, threads.size(), size, e.what());
      if (!threads.empty()) return;
    }
  }
}

void Runtime::Pool::finish() {
  guard.reset();
  for (auto& t : threads) t.join();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(std::make_unique<Pool>(workers, "runtime-worker")),
      blocking_(std::make_unique<Pool>(blocking, "runtime-blocking")),
      starter_(spawn_named_thread("runtime-start", [this](std::stop_token) {
        workers_->start();
        blocking_->start();
      })) {}

Runtime::~Runtime() {
  starter_.join();
  workers_->finish();
  blocking_->finish();
}

void Runtime::post_blocking(std::function<void()> fn) { boost::asio::post(blocking_->context, std::move(fn)); }

boost::asio::io_context& Runtime::blocking_pool() { return blocking_->context; }

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = std::make_unique<Runtime>(default_workers(), 64).release();
  return *rt;
}

void Runtime::spawn(std::string name, std::function<void()> fn) {
  boost::asio::post(workers_->context, [name = std::move(name), fn = std::move(fn)] { run_guarded(name, fn); });
}

void Runtime::spawn_after(std::string name, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<boost::asio::steady_timer>(workers_->context.get_executor(), delay);
  timer->async_wait([timer, name = std::move(name), fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) run_guarded(name, fn);
  });
}

std::shared_ptr<std::promise<void>> TaskSet::enlist() {
  auto promise = std::make_shared<std::promise<void>>();
  const bool taken = tasks_.with_locked([&](Tasks& t) {
    if (t.stopped) return false;
    // Ended tasks leave the list, so a set that lives as long as the
    // process (an hourly task) does not grow.
    std::erase_if(t.running, [](const std::future<void>& f) {
      return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    t.running.push_back(promise->get_future());
    return true;
  });
  return taken ? promise : nullptr;
}

void TaskSet::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto promise = enlist();
  if (!promise) return;
  rt_.spawn(name, [promise, fn = std::move(fn), token = stop_.get_token(), name] {
    run_guarded(name, [&] { fn(token); });
    promise->set_value();
  });
}

bool TaskSet::spawn_blocking(std::string name, std::function<void(std::stop_token)> fn) {
  auto promise = enlist();
  if (!promise) return false;
  rt_.post_blocking([promise, fn = std::move(fn), token = stop_.get_token(), name = std::move(name)] {
    run_guarded(name, [&] { fn(token); });
    promise->set_value();
  });
  return true;
}

void TaskSet::spawn_after(std::string name, std::chrono::milliseconds delay, std::function<void(std::stop_token)> fn) {
  auto promise = std::make_shared<std::promise<void>>();
  auto timer = std::make_shared<boost::asio::steady_timer>(rt_.workers_->context.get_executor(), delay);
  // One lock with stop(): either this delay is refused, or stop() finds it
  // waiting and cancels it.
  tasks_.with_locked([&](Tasks& t) {
    if (t.stopped) return;
    const auto id = t.next++;
    t.running.push_back(promise->get_future());
    t.pending.emplace_back(id, [weak = std::weak_ptr<boost::asio::steady_timer>(timer)] {
      if (auto held = weak.lock()) held->cancel();
    });
    // The set waits for this promise before it goes, so the handler may
    // reach the set until it keeps the promise. The wait never completes
    // inline, so the handler does not run under this lock.
    timer->async_wait([this, id, timer, promise, fn = std::move(fn), token = stop_.get_token(),
                       name = std::move(name)](const boost::system::error_code& ec) {
      tasks_.with_locked([&](Tasks& t) { std::erase_if(t.pending, [&](const auto& p) { return p.first == id; }); });
      if (!ec && !token.stop_requested()) run_guarded(name, [&] { fn(token); });
      promise->set_value();
    });
  });
}

void TaskSet::stop() {
  stop_.request_stop();
  std::vector<std::pair<std::uint64_t, std::function<void()>>> pending;
  tasks_.with_locked([&](Tasks& t) {
    t.stopped = true;
    pending = t.pending;
  });
  for (auto& [id, cancel] : pending) cancel();
}

void TaskSet::join() { (void)join_until(std::chrono::steady_clock::time_point::max()); }

bool TaskSet::join_until(std::chrono::steady_clock::time_point deadline) {
  // A task may add tasks while the set waits: wait until none is left.
  for (;;) {
    std::vector<std::future<void>> futures;
    tasks_.with_locked([&](Tasks& t) { futures.swap(t.running); });
    if (futures.empty()) return true;
    for (std::size_t i = 0; i < futures.size(); ++i) {
      const bool ended = deadline == std::chrono::steady_clock::time_point::max()
                             ? (futures[i].wait(), true)
                             : futures[i].wait_until(deadline) == std::future_status::ready;
      if (!ended) {
        // Put back what still runs, so a later join waits for it.
        tasks_.with_locked([&](Tasks& t) {
          for (std::size_t j = i; j < futures.size(); ++j) t.running.push_back(std::move(futures[j]));
        });
        return false;
      }
    }
  }
}

namespace {

// Shared with the helpers, which may start after parallel_for returned: a
// late helper only claims an index past the end and leaves.
struct ParallelState {
  std::size_t n = 0;
  std::stop_token stop;
  const std::function<void(std::size_t)>* fn = nullptr;
  // Hands out indices; relaxed, as each index is claimed once.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  struct Progress {
    std::size_t finished = 0;    // indices claimed and done with
    std::optional<Error> error;  // the first failure
  };
  Guarded<Progress> progress;
  std::condition_variable finished_cv;

  void work() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      std::optional<Error> failure;
      if (!stop.stop_requested() && !failed.load(std::memory_order_relaxed)) {
        try {
          (*fn)(i);
        } catch (const std::exception& e) {
          failure = Error(std::string("parallel_for task join: ") + e.what());
        } catch (...) {
          failure = Error("parallel_for task join: unknown exception");
        }
      }
      progress.with_locked([&](Progress& p) {
        if (failure) {
          failed.store(true, std::memory_order_relaxed);
          if (!p.error) p.error = std::move(failure);
        }
        if (++p.finished == n) finished_cv.notify_all();
      });
    }
  }
};

}  // namespace

Status parallel_for(Runtime& runtime, std::size_t n, std::stop_token stop, const std::function<void(std::size_t)>& fn,
                    std::size_t max_workers) {
  if (n == 0) return {};
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(n, max_workers != 0 ? max_workers : cores);
  auto state = std::make_shared<ParallelState>();
  state->n = n;
  state->stop = std::move(stop);
  state->fn = &fn;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      runtime.post_blocking([state] { state->work(); });
    } catch (const std::exception& e) {
      // The calling thread and the helpers already posted finish the work.
      logging::warn(kTarget, "parallel_for: could not start a helper: {}", e.what());
      break;
    }
  }
  state->work();
  return state->progress.wait_then(
      state->finished_cv, [n](const ParallelState::Progress& p) { return p.finished == n; },
      [](ParallelState::Progress& p) -> Status {
        if (p.error) return std::move(*p.error);
        return {};
      });
}

void run_io_context(boost::asio::io_context& io, const std::string& name) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logging::error(kTarget, "{}: a handler failed: {}", name, e.what());
    } catch (...) {
      logging::error(kTarget, "{}: a handler failed with an unknown exception", name);
    }
  }
}

std::jthread spawn_named_thread(std::string name, std::function<void(std::stop_token)> fn) {
  return std::jthread([name = std::move(name), fn = std::move(fn)](std::stop_token st) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run_guarded(name, [&] { fn(st); });
  });
}

}  // namespace tvl
