// The pure parts of the focus scan: how faces combine into a score, how many
// workers a pool starts, which workers pause, and the working image of the
// DCT-scaled JPEG decode.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/runtime.h"
#include "features/blur/face_samples.h"
#include "features/blur/face_scan_state.h"
#include "features/blur/focus_photos.h"
#include "features/blur/photo_walk.h"
#include "features/blur/worker_count.h"
#include "features/blur/working_image.h"
#include "support/harness.h"

namespace tvl::features::blur::test {
namespace {

// Samples are score, confidence and size. The largest face of at least 0.5 confidence sets the
// size bar at a quarter: with 400 the bar is 100, so a face of 99 is ignored and one of 100
// counts. The best score among the faces from 0.4 up wins, but only those from 0.5 up are counted.
TEST(FaceSamples, LargestConfidentFaceSetsTheBar) {
  struct Case {
    const char* label;
    std::vector<FaceSample> faces;
    std::optional<float> score;
    std::uint32_t count;
  };
  const std::vector<Case> cases = {
      {"no face", {}, std::nullopt, 0},
      {"every face under 0.5", {{40, 0.45f, 100}, {30, 0.3f, 100}}, std::nullopt, 0},
      {"a small sharp face under a quarter does not count", {{5, 0.9f, 400}, {50, 0.9f, 99}}, 5.0f, 1},
      {"a 0.45 face can set the score but is not counted", {{20, 0.45f, 900}, {8, 0.8f, 400}}, 20.0f, 1},
      {"a face under 0.4 never qualifies", {{90, 0.39f, 900}, {8, 0.8f, 400}}, 8.0f, 1},
      {"two counted faces", {{8, 0.8f, 400}, {12, 0.6f, 100}}, 12.0f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = combine_face_samples(c.faces);
    // Exact comparison of floats works because the score is one of the inputs, not an average.
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.count, c.count);
  }
}

TEST(FocusPools, WorkerCounts) {
  struct Case {
    const char* label;
    std::size_t processors, files;
    WorkerRange range;
    std::size_t want;
  };
  // This range holds back 2 processors: 4 give 2 workers, 8 give 6, and 16 would give 14 but stop
  // at 10. An unknown count, passed as 0, gives 4. The number of files is a further ceiling, so 3
  // files start 3 workers.
  const WorkerRange face{2, 2, 10, 4};
  const std::vector<Case> cases = {
      {"frame step, 16 processors", 16, 100, {}, 6},   {"frame step, 1 processor", 1, 100, {}, 2},
      {"frame step, unknown", 0, 100, {}, 4},          {"frame step, 3 files", 16, 3, {}, 3},
      {"face scan, 4 processors", 4, 100, face, 2},    {"face scan, 8 processors", 8, 100, face, 6},
      {"face scan, 16 processors", 16, 100, face, 10}, {"face scan, 3 files", 16, 3, face, 3},
      {"face scan, unknown", 0, 100, face, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(worker_count(c.processors, c.files, c.range), c.want);
  }
}

TEST(FocusPools, ACrashedWorkerIsNamedAfterItsTask) {
  EXPECT_TRUE(named_join({}, "focus check").ok());
  // The exception does not leave parallel_for; it comes back as a failed Status with the
  // exception's text. named_join then puts the task's name in front, and leaves a good Status as
  // it is.
  const Status crashed = parallel_for(
      Runtime::global(), 2, std::stop_token{}, [](std::size_t) { throw std::runtime_error("worker died"); }, 2);
  const Status named = named_join(crashed, "blur score folder");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().message(), "blur score folder task join: worker died");
}

TEST(FocusPools, PreviewLeavesOneWorkerAndIngestThree) {
  struct Case {
    const char* label;
    int holds;
    bool throttle;
    std::vector<bool> paused;  // workers 0 to 4
  };
  const std::vector<Case> cases = {
      {"nothing set", 0, false, {false, false, false, false, false}},
      {"a preview is open", 1, false, {false, true, true, true, true}},
      {"a card ingest runs", 0, true, {false, false, false, true, true}},
      {"both", 2, true, {false, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new state for each case, not the global one, so holds and the throttle do not carry over.
    // Worker 0 never pauses; when both are set the stricter rule, the preview's, decides.
    FaceScanState state;
    for (int i = 0; i < c.holds; ++i) state.set_preview_hold(true);
    state.set_ingest_throttle(c.throttle);
    for (std::size_t w = 0; w < c.paused.size(); ++w) EXPECT_EQ(state.must_pause(w), c.paused[w]) << "worker " << w;
  }
}

TEST(WorkingImage, LargeJpegsAreDecodedAtAnEighthStep) {
  tvl::test::TempDir dir;
  struct Case {
    const char* label;
    std::uint32_t w, h;
    std::uint32_t decoded_w, decoded_h, work_w, work_h;
  };
  // 3/8 of 6000 is 2250, below the 2560 limit, so the decode takes 4/8 and gives 3000 x 2000. The
  // working image then shrinks to 2560 wide, and 2000 * 2560 / 3000 = 1706.7 is cut to 1706. An
  // image already within the limit is not enlarged.
  const std::vector<Case> cases = {
      {"6000 x 4000 at 4/8", 6000, 4000, 3000, 2000, 2560, 1706},
      {"within 2560 at full size", 2400, 1600, 2400, 1600, 2400, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = dir.path() / "big.jpg";
    write_focus_jpeg(path, c.w, c.h, Look::Blurred);
    auto decoded = decode_for_face_scan(path.string());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->width, c.decoded_w);
    EXPECT_EQ(decoded->height, c.decoded_h);
    const auto work = working_image(*decoded);
    EXPECT_EQ(work.width, c.work_w);
    EXPECT_EQ(work.height, c.work_h);
  }
}

// A 24-bit bottom-up BMP of one grey level.
std::string bmp(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of 4 bytes. A width of 40 needs 120 bytes and no padding;
  // with 30 rows and 54 bytes of headers the file has 3654 bytes.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + row * h;
  // Fills the headers with 0x80 too, so every header byte has to be overwritten below.
  std::string out(size, '\x80');
  // Writes a number with its lowest byte first, as BMP stores it: 3654 is 0x0E46 and becomes 46 0E
  // 00 00.
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, size, 4);
  put(6, 0, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  // Clears the rest of the header. The compression field is in this range and must be 0 for plain
  // pixels; the fill value left there would make the file unreadable.
  for (std::size_t at = 30; at < 54; ++at) out[at] = 0;
  return out;
}

TEST(WorkingImage, AJpegNameOverOtherContentFallsBack) {
  tvl::test::TempDir dir;
  const auto path = dir.path() / "really-a-bmp.jpg";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before it
  // is decoded.
  std::ofstream(path, std::ios::binary) << bmp(40, 30);
  auto decoded = decode_for_face_scan(path.string());
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->width, 40u);
  std::ofstream(dir.path() / "broken.jpg") << "neither a JPEG nor anything else";
  auto broken = decode_for_face_scan((dir.path() / "broken.jpg").string());
  EXPECT_FALSE(broken.ok());
}

// 'B' sorts before 'a' by byte value. The folder "a" comes before "a.jpg" because a component that
// is a prefix is smaller; comparing whole strings would turn these two round, as '.' is a lower
// byte than '/'.
TEST(PhotoWalk, PathOrderComparesComponentsAsBytes) {
  std::vector<std::string> paths = {"/f/a.jpg", "/f/B.jpg", "/f/a/x.jpg"};
  std::sort(paths.begin(), paths.end(), path_less);
  EXPECT_EQ(paths, (std::vector<std::string>{"/f/B.jpg", "/f/a/x.jpg", "/f/a.jpg"}));
}

}  // namespace
}  // namespace tvl::features::blur::test
