// The face focus scan through the real dispatcher on the "bright square"
// fixture models, which find the one bright rectangle of each photo as a
// face: what is stored, what a rerun skips, the file list's kind rules, and
// a run cancelled under a preview hold while a second start is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "face/engine_fixtures.h"
#include "face/local/local_engine.h"
#include "face/photo_fixtures.h"
#include "features/blur/face_scan_state.h"
#include "support/org_fixture.h"

namespace tvl::features::blur::test {
namespace {

namespace fs = std::filesystem;
using face::local::loader::LocalEngine;

// Fixture with a real engine on small test models, registered in the app state so that the scan
// command finds it. Without that step the command answers that the face engine is unavailable.
class FaceScan : public commands::test::OrgCommands {
 protected:
  // The base has to be set up first, as the engine is handed to the harness's state. `env` is a
  // local, so its setting lasts only until this method returns and the engine must be loaded
  // within it.
  void SetUp() override {
    OrgCommands::SetUp();
    face::test::ScopedEnv env(face::local::loader::kFaceDetectorVar, std::nullopt);
    auto engine = LocalEngine::load(models_.config());
    // A fatal failure here also keeps the test body from running, so no test goes on with an empty
    // engine_.
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    engine_ = *engine;
    LocalEngine::manage(harness_.state(), engine_);
  }
  // Creates the parent folder as needed and draws the same picture at each call, with one bright
  // rectangle. Each photo should therefore yield one face.
  std::string photo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    face::test::write_jpeg(path, face::test::square_photo(320, 240, {100, 60, 180, 140}));
    return path.string();
  }
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : harness_.app().events())
      if (event == name) out.push_back(payload);
    return out;
  }
  tvl::test::ScopedHome home_;
  // Declared before engine_, so it is destroyed after it: the model files outlast the fixture's
  // own hold on the engine.
  face::test::ModelsDir models_{{"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}};
  std::shared_ptr<LocalEngine> engine_;
};

TEST_F(FaceScan, StoresFacesOnceAndRescansChangedFiles) {
  const fs::path folder = dir_.path() / "game";
  const std::string a = photo(folder / "a.jpg");
  photo(folder / "b.jpg");
  // Its content is no image at all. It is counted as a skipped RAW and not as failed, so the name
  // alone decides and the file is not decoded.
  std::ofstream(folder / "c.cr2") << "raw stand-in";
  const Json first = ok("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(first["total"], 2);
  EXPECT_EQ(first["scanned"], 2);
  EXPECT_EQ(first["skipped_raw"], 1);
  EXPECT_EQ(first["failed"], 0);
  EXPECT_EQ(first["cancelled"], false);
  EXPECT_EQ(first["scan_rev"], "turbo1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE face_count = 1 AND face_score IS NOT NULL AND "
                  "face_mtime_ms IS NOT NULL AND frame_score IS NOT NULL"),
            2)
      << "one face each, and the frame score made from the same decode";
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache"), 2) << "and the missing thumbnails";
  // The number of events is not fixed, so only the last one is compared; it must report the full
  // count.
  const auto progress = events("blur-face-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().dump(), R"({"done":2,"total":2,"stopped":false})");

  const Json again = ok("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(again["already_scanned"], 2);
  EXPECT_EQ(again["scanned"], 0);
  // The content stays the same and only the time moves, which is enough for a new scan of this
  // file. Five seconds is well beyond the rounding of file times.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  const Json touched = ok("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(touched["scanned"], 1);
  EXPECT_EQ(touched["already_scanned"], 1);
}

// Follows the four paths: the RAW is skipped and counted, the text file drops out uncounted, and
// the missing JPEG passes by its name and fails when read. That leaves a total of 2, made of 1
// failed and 1 scanned.
TEST_F(FaceScan, AGivenListFollowsTheKindRules) {
  const fs::path folder = dir_.path() / "card";
  const std::string good = photo(folder / "good.jpg");
  std::ofstream(folder / "x.cr2") << "raw";
  std::ofstream(folder / "notes.txt") << "text";
  const std::vector<std::string> paths = {(folder / "x.cr2").string(), (folder / "notes.txt").string(),
                                          (folder / "missing.jpg").string(), good};
  const Json r = ok("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}, {"paths", paths}});
  EXPECT_EQ(r["total"], 2);
  EXPECT_EQ(r["skipped_raw"], 1);
  EXPECT_EQ(r["failed"], 1);
  EXPECT_EQ(r["scanned"], 1);
  // An empty list is not the same as no list: the command does not fall back to the folder, which
  // does hold a photo.
  EXPECT_EQ(
      fails("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}, {"paths", Json::array()}}),
      "No scannable (non-RAW) photos found in that folder.");
  // A list that is not one of absolute paths is refused before any scan.
  const std::pair<Json, std::string> refused[] = {
      {"good.jpg",
       "invalid args `paths` for command `blur_face_scan_folder`: invalid type: string \"good.jpg\", "
       "expected a sequence"},
      {Json::array({good, 7}),
       "invalid args `paths` for command `blur_face_scan_folder`: invalid type: integer `7`, expected a string"},
      {Json::array({good, "good.jpg"}),
       "invalid args `paths` for command `blur_face_scan_folder`: not an absolute path: good.jpg"},
  };
  // One bad entry refuses the whole list, even behind a valid path. The messages tell apart a
  // value that is no list, an entry that is no text and a relative path.
  for (const auto& [paths_arg, error] : refused) {
    EXPECT_EQ(fails("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}, {"paths", paths_arg}}),
              error);
  }
}

TEST_F(FaceScan, CancelUnderAPreviewHoldStopsTheRun) {
  const fs::path folder = dir_.path() / "many";
  const std::string seed = photo(folder / "p00.jpg");
  for (int i = 1; i < 40; ++i) fs::copy_file(seed, folder / fmt::format("p{:02}.jpg", i));
  FaceScanState& state = FaceScanState::global();
  // The hold leaves a single worker running, which slows the scan so that the cancel arrives
  // before all 40 files are done.
  state.set_preview_hold(true);
  // Written by the scan thread, so it may only be read after the join below.
  tvl::test::Answer answer;
  std::thread run([&] {
    answer = harness_.invoke("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}});
  });
  // The first progress event means the one unpaused worker is under way.
  for (int i = 0; i < 600 && events("blur-face-progress").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Has to be sent while the first run is still going, so it comes before the cancel.
  EXPECT_EQ(fails("blur_face_scan_folder", {{"folder", folder.string()}, {"recursive", false}}),
            "A Focus check is already running.");
  ok("blur_face_scan_cancel");
  // The join comes before any ASSERT: a fatal failure returns from the test, and destroying a
  // thread that was not joined ends the program.
  run.join();
  // Released before the first ASSERT as well, since the state is global and an early return would
  // leave the hold to later tests.
  state.set_preview_hold(false);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["cancelled"], true);
  EXPECT_LT(answer.value["scanned"].get<int>(), 40);
  const auto progress = events("blur-face-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["stopped"], true);
  // Cancelling throws away no finished work: the rows in the database match the number the command
  // reports.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus WHERE face_mtime_ms IS NOT NULL"),
            answer.value["scanned"].get<int>())
      << "every finished file is stored";
  EXPECT_FALSE(state.running());
}

}  // namespace
}  // namespace tvl::features::blur::test
