// Many threads stamping and merging the same input at once; run under
// ThreadSanitizer to show the library shares no state.
#include <gtest/gtest.h>

#include <thread>

#include "support.h"
#include "tvl_core/merge.h"
#include "tvl_core/stamp.h"

namespace tvl_core {
namespace {

// The results computed before the threads start serve as the reference: each thread has to
// reproduce them 25 times from the same shared inputs.
TEST(Threads, EightThreadsStampAndMergeTheSameInput) {
  Bytes in =
      testing::jpeg_with({testing::jfif_segment(),
                          testing::exif_segment(testing::tiff_block(false, {{0x9003, 2, "2023:07:15 18:42:07"}}))});
  const std::vector<WriteField> fields{
      {"XMP-dc:Title", "T", false}, {"XMP-dc:Subject", "a, b", true}, {"XMP-iptcCore:CreatorCity", "Oslo", false}};
  const std::vector<WriteField> stamp_fields(fields.begin(), fields.begin() + 2);
  auto want_stamp = stamp::stamp(in, stamp_fields);
  auto want_merge = merge::merge(in, fields);
  ASSERT_TRUE(want_stamp && want_merge);
  Bytes want_merged = testing::apply(in, *want_merge);
  // A thread increments its own element and no other, so the counters need no lock; they are read
  // after the joins.
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The loop goes on changing t while threads run, so it is captured by value. The other
    // captures are references to locals that outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto s = stamp::stamp(in, stamp_fields);
        auto m = merge::merge(in, fields);
        if (s && *s == *want_stamp && m && testing::apply(in, *m) == want_merged) ++ok[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[static_cast<std::size_t>(t)], 25) << t;
}

}  // namespace
}  // namespace tvl_core
