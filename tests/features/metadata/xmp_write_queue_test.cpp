// The metadata writer queue: first uses from several threads at once make
// one writer thread, and jobs run one at a time in the order sent.
#include "features/metadata/xmp_write_queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tvl::commands::processing {
namespace {

TEST(XmpWriteQueue, OneWriterRunsEveryJobInOrderOneAtATime) {
  std::mutex mutex;
  std::vector<int> order;             // guarded by mutex
  std::set<std::thread::id> threads;  // guarded by mutex
  std::set<std::string> names;        // guarded by mutex
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto job = [&](int tag) {
    return [&, tag] {
      if (running.fetch_add(1) != 0) overlapped = true;
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      {
        std::lock_guard lock(mutex);
        order.push_back(tag);
        threads.insert(std::this_thread::get_id());
        names.insert(name);
      }
      running.fetch_sub(1);
    };
  };
  // Several senders arrive together, before or just after the writer exists.
  std::vector<std::thread> senders;
  std::promise<void> go;
  auto start = go.get_future().share();
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s, start] {
      start.wait();
      for (int k = 0; k < 5; ++k) ASSERT_TRUE(xmp_write_queue_send(job(s * 100 + k)).ok());
    });
  }
  go.set_value();
  for (auto& t : senders) t.join();
  std::promise<void> drained;
  ASSERT_TRUE(xmp_write_queue_send([&] { drained.set_value(); }).ok());
  drained.get_future().wait();

  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 20u);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(names, (std::set<std::string>{"xmp-rating-writ"}));
  EXPECT_FALSE(overlapped);
  // Each sender's jobs keep the order in which it sent them.
  for (int s = 0; s < 4; ++s) {
    std::vector<int> mine;
    for (int tag : order)
      if (tag / 100 == s) mine.push_back(tag);
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << s;
  }
}

}  // namespace
}  // namespace tvl::commands::processing
