#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>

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

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = std::make_unique<Runtime>(default_workers(), 64).release();
  return *rt;
}

void Runtime::spawn(std::string name, std::function<void()> fn) {
  boost::asio::post(workers_, [name = std::move(name), fn = std::move(fn)] { run_guarded(name, fn); });
}

void Runtime::spawn_after(std::string name, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<boost::asio::steady_timer>(workers_.get_executor(), delay);
  timer->async_wait([timer, name = std::move(name), fn = std::move(fn)](const boost::system::error_code& ec) {
    if (!ec) run_guarded(name, fn);
  });
}

void TaskSet::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto promise = std::make_shared<std::promise<void>>();
  {
    std::lock_guard lock(mutex_);
    futures_.push_back(promise->get_future());
  }
  rt_.spawn(name, [promise, fn = std::move(fn), token = stop_.get_token(), name] {
    run_guarded(name, [&] { fn(token); });
    promise->set_value();
  });
}

void TaskSet::join() {
  std::vector<std::future<void>> futures;
  {
    std::lock_guard lock(mutex_);
    futures.swap(futures_);
  }
  for (auto& f : futures) f.wait();
}

std::jthread spawn_named_thread(std::string name, std::function<void(std::stop_token)> fn) {
  return std::jthread([name = std::move(name), fn = std::move(fn)](std::stop_token st) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run_guarded(name, [&] { fn(st); });
  });
}

}  // namespace tvl
