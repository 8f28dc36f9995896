// The one-run-per-job guard: a second claim of a busy job is refused with a
// text naming the running run, other jobs go ahead, and the job is free
// again once its guard ends or has been moved away and ended.
#include "features/processing/processing_run_guard.h"

#include <gtest/gtest.h>

#include <optional>

namespace tvl::commands::processing {
namespace {

TEST(RunGuard, OneRunPerJobUntilTheGuardEnds) {
  std::optional<RunGuard> first(RunGuard::acquire(901, "Face detection").value());
  auto again = RunGuard::acquire(901, "Embedding");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "Face detection is already running for job 901; wait for it to finish");
  EXPECT_TRUE(RunGuard::acquire(902, "Embedding").ok());

  RunGuard moved = std::move(*first);
  first.reset();  // the moved-from guard frees nothing
  EXPECT_FALSE(RunGuard::acquire(901, "Embedding").ok());
  { RunGuard gone = std::move(moved); }
  EXPECT_TRUE(RunGuard::acquire(901, "Embedding").ok());
}

}  // namespace
}  // namespace tvl::commands::processing
