// The indexing of an ingest run behind its copies: a chunk is queued without
// waiting for the chunks before it, a wait covers exactly the chunks it names,
// and a closing program still settles every chunk.
#include "features/ingest/run_indexing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tvl::features::ingest {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 10s;

// An index step that says it began, holds until opened and then answers
// `failure`. Declared after the task set, so a failed test breaks the gate
// before the set waits for the step.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> entered;  // by the first step
  std::atomic<bool> said{false};
  RunIndexing::Index step(std::optional<std::string> failure, std::vector<std::string>* seen = nullptr) {
    return [this, gate = opened, failure, seen](const std::vector<std::string>& copies) {
      if (!said.exchange(true)) entered.set_value();
      gate.wait();
      if (seen != nullptr) seen->insert(seen->end(), copies.begin(), copies.end());
      return failure;
    };
  }
};

RunIndexing::Index answers(std::optional<std::string> failure) {
  return [failure](const std::vector<std::string>&) { return failure; };
}

TEST(RunIndexing, TheNextChunkIsQueuedWhileTheFirstIsStillBeingIndexed) {
  RunIndexing indexing;
  TaskSet tasks(Runtime::global());
  Gate gate;
  std::vector<std::string> seen;
  // Queued off this thread, so an indexing that the queue waited for would
  // fail the test instead of hanging it.
  auto first = std::async(std::launch::async,
                          [&] { return indexing.queue(tasks, "run", {"/a.jpg"}, gate.step("a failed", &seen)); });
  ASSERT_EQ(first.wait_for(kPatience), std::future_status::ready) << "the queue waited for the indexing";
  EXPECT_EQ(first.get(), 1u);
  EXPECT_EQ(indexing.queue(tasks, "run", {"/b.jpg"}, gate.step(std::nullopt, &seen)), 2u);
  EXPECT_EQ(indexing.queue(tasks, "other", {"/c.jpg"}, answers("c failed")), 1u);

  auto through_first = std::async(std::launch::async, [&] { return indexing.wait("run", 1); });
  EXPECT_EQ(through_first.wait_for(30ms), std::future_status::timeout) << "answered before the chunk was indexed";
  gate.open.set_value();
  ASSERT_EQ(through_first.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(through_first.get(), std::vector<std::string>{"a failed"});

  // The whole run: both chunks, in order, and only this run's failures.
  EXPECT_EQ(indexing.wait("run", std::nullopt), std::vector<std::string>{"a failed"});
  EXPECT_EQ(seen, (std::vector<std::string>{"/a.jpg", "/b.jpg"}));
  EXPECT_EQ(indexing.wait("other", std::nullopt), std::vector<std::string>{"c failed"});
  // A ticket past the last one waits for what there is; an unknown run for nothing.
  EXPECT_EQ(indexing.wait("run", 9), std::vector<std::string>{"a failed"});
  EXPECT_TRUE(indexing.wait("never queued", std::nullopt).empty());
  tasks.join();
}

TEST(RunIndexing, AClosingProgramSettlesEveryChunkItDidNotIndex) {
  RunIndexing indexing;
  {
    TaskSet tasks(Runtime::global());
    Gate gate;
    indexing.queue(tasks, "run", {"/a.jpg"}, gate.step(std::nullopt));
    indexing.queue(tasks, "run", {"/b.jpg"}, answers(std::nullopt));
    indexing.queue(tasks, "run", {"/c.jpg"}, answers(std::nullopt));
    ASSERT_EQ(gate.entered.get_future().wait_for(kPatience), std::future_status::ready);
    tasks.stop();
    gate.open.set_value();
    tasks.join();
    // The chunk that was running finished; the two behind it were not begun.
    EXPECT_EQ(indexing.wait("run", std::nullopt),
              (std::vector<std::string>{std::string(kClosingText), std::string(kClosingText)}));
    // Queued after the stop: indexed on the caller's thread, never lost.
    std::vector<std::string> seen;
    EXPECT_EQ(indexing.queue(tasks, "late", {"/d.jpg"},
                             [&](const std::vector<std::string>& copies) {
                               seen = copies;
                               return std::optional<std::string>("d failed");
                             }),
              1u);
    EXPECT_EQ(seen, std::vector<std::string>{"/d.jpg"});
    EXPECT_EQ(indexing.wait("late", 1), std::vector<std::string>{"d failed"});
  }
}

TEST(RunIndexing, AForgottenRunGoesOnceItsChunksAreIndexed) {
  RunIndexing indexing;
  TaskSet tasks(Runtime::global());
  Gate gate;
  indexing.queue(tasks, "run", {"/a.jpg"}, gate.step(std::nullopt));
  indexing.forget("run");
  EXPECT_EQ(indexing.run_count(), 1u) << "forgotten while its copies were still being indexed";
  gate.open.set_value();
  tasks.join();
  EXPECT_EQ(indexing.run_count(), 0u);
  // A run with nothing in flight goes at once.
  indexing.queue(tasks, "next", {"/b.jpg"}, answers(std::nullopt));
  indexing.wait("next", std::nullopt);
  tasks.join();
  indexing.forget("next");
  EXPECT_EQ(indexing.run_count(), 0u);
}

}  // namespace
}  // namespace tvl::features::ingest
