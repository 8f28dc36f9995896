// Progress of a send: the estimate of the whole send's bytes from the
// upload-to-source ratio, the throttle, retried bytes, and the event the
// sink emits.
#include "features/delivery/progress.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"

namespace tvl::features::delivery {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMB = 1000 * 1000;

// Fixture for the tracker tests: trackers made here append each update they emit to updates_,
// which the cases then compare. The callback captures this, so a tracker must not outlive its
// fixture.
class ProgressTest : public ::testing::Test {
 protected:
  // The file is created empty and then stretched to its size, so a case can have a 10 MB source
  // without writing 10 MB of data.
  std::string file_of(const std::string& name, std::uint64_t size) {
    const fs::path p = dir_.path() / name;
    std::ofstream(p).close();
    fs::resize_file(p, size);
    return p.string();
  }
  // The default interval of zero keeps the throttle from holding back updates; the throttle's own
  // case passes an hour instead.
  ProgressTracker tracker(const std::vector<std::string>& files, std::size_t workers,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(0)) {
    return ProgressTracker([this](const ProgressUpdate& u) { updates_.push_back(u); }, interval, files, workers);
  }
  test::TempDir dir_;
  std::vector<ProgressUpdate> updates_;
};

// Even a forced report counts as no emission when there is no callback, and an interval left unset
// becomes kProgressInterval.
TEST_F(ProgressTest, WithoutCallbackNothingIsReported) {
  ProgressTracker t({}, std::nullopt, {file_of("a", 10)}, 1);
  EXPECT_EQ(t.interval, kProgressInterval);
  report_progress(t, true);
  EXPECT_EQ(t.emit_count, 0u);
}

TEST_F(ProgressTest, EstimateFollowsTheRatioOfFinishedFiles) {
  auto t = tracker({file_of("a", 10 * kMB), file_of("b", 10 * kMB)}, 2);
  report_progress(t, true);
  ASSERT_EQ(updates_.size(), 1u);
  // The members are, in order, the file index, the number of files, the bytes sent, the estimated
  // total and whether the send is done.
  EXPECT_EQ(updates_.back(), (ProgressUpdate{0, 2, 0, 20 * kMB, false}));  // nothing started: the source sizes

  start_file(t, 0, 0, 0);
  upload_progress(t, 0, 2 * kMB);
  finish_file(t, 0, true, 2 * kMB);
  report_progress(t, true);
  // Factor 0.2: the second file is expected to take 2 MB as well.
  EXPECT_EQ(updates_.back(), (ProgressUpdate{1, 2, 2 * kMB, 2 * kMB + 2 * kMB, false}));

  start_file(t, 1, 1, 0);
  report_progress(t, true);
  EXPECT_EQ(updates_.back().bytes_total, 4 * kMB);  // in flight without a known total: factor times its size
}

// The finished file went up at ten times its source size. Unclamped, the 1 MB file still waiting
// would be estimated at 10 MB; with the factor held at 4 it adds 4 MB, for a total of 14 MB.
TEST_F(ProgressTest, FactorIsClampedToFour) {
  auto t = tracker({file_of("a", 1 * kMB), file_of("b", 1 * kMB)}, 1);
  start_file(t, 0, 0, 10 * kMB);
  upload_progress(t, 0, 10 * kMB);
  finish_file(t, 0, true, 10 * kMB);
  report_progress(t, true);
  EXPECT_EQ(updates_.back().bytes_total, 10 * kMB + 4 * kMB);
}

// The first try sent 80 bytes and the second 100, so 180 were sent for a file of 100. The total is
// raised to 180 with them, or the progress would pass its own end.
TEST_F(ProgressTest, RetriedBytesCountAgainAndTotalNeverFallsBelowSent) {
  auto t = tracker({file_of("a", 100)}, 1);
  start_file(t, 0, 0, 100);
  upload_progress(t, 0, 80);
  restart_transfer(t, 0, 100);
  upload_progress(t, 0, 100);
  EXPECT_EQ(t.bytes_sent, 180u);
  for (const auto& u : updates_) EXPECT_GE(u.bytes_total, u.bytes_sent);
  EXPECT_EQ(updates_.back().bytes_total, 180u);
  EXPECT_EQ(final_update(t), (ProgressUpdate{1, 1, 180, 180, true}));
}

TEST_F(ProgressTest, UnreadableSizeCountsZero) {
  auto t = tracker({(dir_.path() / "missing").string(), file_of("b", 50)}, 1);
  EXPECT_EQ(t.sizes, (std::vector<std::uint64_t>{0, 50}));
  report_progress(t, true);
  EXPECT_EQ(updates_.back().bytes_total, 50u);
}

// The forced report uses up the hour's one slot, so both upload reports stay silent. Amounts are
// running totals within a transfer: 10 and then 20 make 20 bytes sent, not 30.
TEST_F(ProgressTest, ReportsAreThrottledUnlessForced) {
  auto t = tracker({file_of("a", 100)}, 1, std::chrono::hours(1));
  report_progress(t, true);
  start_file(t, 0, 0, 100);
  upload_progress(t, 0, 10);
  upload_progress(t, 0, 20);
  EXPECT_EQ(updates_.size(), 1u);
  EXPECT_EQ(t.bytes_sent, 20u);  // counted, only not reported
  report_progress(t, true);
  EXPECT_EQ(updates_.size(), 2u);
  EXPECT_EQ(updates_.back().bytes_sent, 20u);
}

// A missing token is written as null rather than left out, and so is waiting when no reason is
// passed to emit.
TEST(SendProgressSink, EmitsThePayloadWithItsToken) {
  test::RecordingApp app;
  SendProgressSink with_token(app, 7, "task-1");
  SendProgressSink without(app, 8, std::nullopt);
  with_token.emit({1, 2, 30, 60, false});
  without.emit({2, 2, 60, 60, true});
  with_token.emit({0, 2, 0, 0, false}, kCheckingEarlierSends);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "ftp-send-progress");
  EXPECT_EQ(dump_json(events[0].second),
            R"({"send_id":7,"token":"task-1","file_idx":1,"files_total":2,"bytes_sent":30,"bytes_total":60,)"
            R"("done":false,"retrying":0,"waiting":null})");
  EXPECT_EQ(events[1].second["token"], Json(nullptr));
  EXPECT_EQ(events[1].second["done"], true);
  // A send that waits before its first file says what for.
  EXPECT_EQ(events[2].second["waiting"], std::string(kCheckingEarlierSends));
}

}  // namespace
}  // namespace tvl::features::delivery
