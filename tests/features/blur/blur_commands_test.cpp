// The focus commands through the real dispatcher on a real database: the
// sensitivity and review-status commands, the frame step over a folder of
// generated photos, and the guards of the face scan.
#include "features/blur/blur_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "features/blur/face_scan_state.h"
#include "features/blur/focus_photos.h"
#include "support/build_paths.h"
#include "support/org_fixture.h"

namespace tvl::features::blur::test {
namespace {

namespace fs = std::filesystem;

// Public samples: one whose embedded preview decodes, and one whose preview
// tags hold no valid JPEG (as ExifTool itself warns).
constexpr const char* kRawWithPreview = "Exiv2_exiv2-canon-powershot-s40.crw";
constexpr const char* kRawWithoutPreview = "exiftool_Nikon.nef";

// Fixture for the focus commands. Tests send a command by name with JSON arguments through `ok` or
// `fails`, then check the effect in the database with SQL or in the events the app recorded.
class BlurCommands : public commands::test::OrgCommands {
 protected:
  std::string status_of(const std::string& path) {
    return text("SELECT COALESCE(blur_status, 'NULL') FROM photo_focus WHERE file_path = '" + path + "'");
  }
  // Reads the first column of the first row over the pool's write connection. A NULL column comes
  // back as empty text, which is why status_of names it with COALESCE; a failed query looks the
  // same as no row.
  std::string text(const std::string& sql) {
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(sql);
      return row.ok() && *row ? (**row).text_at(0).value_or("") : std::string("<none>");
    });
  }
  // Gives the payloads of one event in the order they were recorded.
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : harness_.app().events())
      if (event == name) out.push_back(payload);
    return out;
  }
  tvl::test::ScopedHome home_;
};

// The rule owns rows whose status is NULL or 'flagged'; 'kept' and 'hidden' must survive every
// tier. A frame score of 200 passes under lenient and is flagged under strict, while "off" also
// clears the flag of the row that scores 10.
TEST_F(BlurCommands, SensitivityIsCheckedStoredAndReflagsAtOnce) {
  exec(
      "INSERT INTO photo_focus (file_path, frame_score, blur_status) VALUES ('/a.jpg', 200, NULL), "
      "('/b.jpg', 10, 'flagged'), ('/k.jpg', 10, 'kept'), ('/h.jpg', 10, 'hidden')");
  // Tier names are matched by case. The read that follows shows that the refused name did not
  // replace the stored tier.
  EXPECT_EQ(fails("blur_set_sensitivity", {{"tier", "Strict"}}), "invalid blur sensitivity: Strict");
  EXPECT_EQ(ok("blur_get_sensitivity"), "lenient");
  // The count covers the rows that were judged again, not the rows that changed: /b.jpg was
  // flagged before the call and is still counted.
  EXPECT_EQ(ok("blur_set_sensitivity", {{"tier", "strict"}}), 2) << "the two rows whose flag the rule owns";
  EXPECT_EQ(status_of("/a.jpg"), "flagged");
  EXPECT_EQ(ok("blur_get_sensitivity"), "strict");
  ok("blur_set_sensitivity", {{"tier", "lenient"}});
  EXPECT_EQ(status_of("/a.jpg"), "NULL");
  ok("blur_set_sensitivity", {{"tier", "off"}});
  EXPECT_EQ(status_of("/b.jpg"), "NULL");
  EXPECT_EQ(status_of("/k.jpg"), "kept");
  EXPECT_EQ(status_of("/h.jpg"), "hidden");
}

TEST_F(BlurCommands, StatusIsSetOnScoredFilesAndClearedBackToTheRule) {
  exec(
      "INSERT INTO photo_focus (file_path, frame_score, face_count, face_score, face_mtime_ms) VALUES "
      "('/a.jpg', 10, NULL, NULL, NULL), ('/b.jpg', 500, 1, 2, 9)");
  // The third path has no row in photo_focus, which is what separates the two counts returned
  // below.
  const std::vector<std::string> three = {"/a.jpg", "/b.jpg", "/none.jpg"};
  EXPECT_EQ(fails("blur_set_status", {{"paths", three}, {"status", "Hidden"}}), "invalid blur status: Hidden");
  // Empty text is not the same as null: it is refused, while null asks for the status to be
  // cleared.
  EXPECT_EQ(fails("blur_set_status", {{"paths", three}, {"status", ""}}), "invalid blur status: ");
  EXPECT_EQ(status_of("/a.jpg"), "NULL") << "a refused status changes nothing";
  // Setting a status counts the rows it reached, so the unscored path is left out and the answer
  // is 2. Clearing counts the paths it was given, so the same list answers 3.
  EXPECT_EQ(ok("blur_set_status", {{"paths", three}, {"status", "kept"}}), 2);
  EXPECT_EQ(ok("blur_set_status", {{"paths", three}, {"status", nullptr}}), 3);
  // Clearing does not leave the status empty; the rule decides again from the stored scores.
  // /a.jpg is flagged for its frame score of 10. /b.jpg has a high frame score of 500, but its
  // face score of 2 makes it "soft".
  EXPECT_EQ(status_of("/a.jpg"), "flagged");
  EXPECT_EQ(status_of("/b.jpg"), "soft");
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus"), 2) << "no row is made for an unscored file";
  EXPECT_EQ(ok("blur_set_status", {{"paths", Json::array()}, {"status", "hidden"}}), 0);

  // The path without a row gets no entry in the answer. The loop picks rows by path, so the test
  // does not depend on their order.
  const Json rows = ok("blur_status_for_paths", {{"paths", three}});
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    if (r["file_path"] == "/b.jpg") {
      // Comparing the dumped text pins the member names, their order and the number form, for
      // example 500.0 and not 500.
      EXPECT_EQ(
          r.dump(),
          R"({"file_path":"/b.jpg","frame_score":500.0,"low_confidence":false,"face_score":2.0,"face_scanned":true,"blur_status":"soft","no_preview":false})");
    } else {
      EXPECT_FALSE(r["face_scanned"].get<bool>());
      EXPECT_TRUE(r["face_score"].is_null());
    }
  }
}

TEST_F(BlurCommands, StatusReadsCoverManyChunks) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1200; ++i) paths.push_back("/many/" + std::to_string(i) + ".jpg");
  ASSERT_TRUE(pool_
                  ->write([&](db::Connection& c) -> Status {
                    // Every second path gets a row, so 1200 paths must answer 600. A lost group of
                    // paths would lower the count, and an entry for an unscored path would raise
                    // it.
                    for (int i = 0; i < 1200; i += 2)
                      TRY(c.execute("INSERT INTO photo_focus (file_path) VALUES (?1)", {paths[i]}));
                    return {};
                  })
                  .ok());
  EXPECT_EQ(ok("blur_status_for_paths", {{"paths", paths}}).size(), 600u);
  EXPECT_EQ(ok("blur_status_for_paths", {{"paths", Json::array()}}), Json::array());
}

// The flat run sees two photos: the dot file, the text file and the subfolder do not count towards
// the total. The recursive run adds only inner/deeper.jpg.
TEST_F(BlurCommands, FrameStepScoresFlagsAndSkipsCurrentScores) {
  const fs::path folder = dir_.path() / "shoot";
  // This call also creates the folder. It has to come before notes.txt is written, since an output
  // stream makes no directories and would fail without a word.
  write_focus_jpeg(folder / "sharp.jpg", 900, 600, Look::Sharp);
  write_focus_jpeg(folder / "blurred.jpg", 900, 600, Look::Blurred);
  write_focus_jpeg(folder / ".hidden.jpg", 900, 600, Look::Blurred);
  write_focus_jpeg(folder / "inner" / "deeper.jpg", 900, 600, Look::Blurred);
  std::ofstream(folder / "notes.txt") << "not a photo";

  const Json first = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(first["total"], 2);
  EXPECT_EQ(first["scored"], 2);
  EXPECT_EQ(first["already_scored"], 0);
  EXPECT_EQ(first["failed"], 0);
  EXPECT_EQ(status_of((folder / "blurred.jpg").string()), "flagged");
  EXPECT_EQ(status_of((folder / "sharp.jpg").string()), "NULL");
  // The scored image is the photo scaled to 512 on its long side: 600 * 512 / 900 is 341.3, cut to
  // 341.
  EXPECT_EQ(text("SELECT scored_w || 'x' || scored_h FROM photo_focus WHERE file_path LIKE '%sharp.jpg'"), "512x341");
  EXPECT_EQ(count("SELECT COUNT(*) FROM browse_thumb_cache"), 2) << "the check leaves its thumbnails behind";
  const auto progress = events("blur-score-progress");
  // Two files bring one event, already at the full count, and not one event per file.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(), R"({"done":2,"total":2})");

  const Json again = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(again["already_scored"], 2);
  EXPECT_EQ(again["scored"], 0);
  const Json tree = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", true}});
  EXPECT_EQ(tree["total"], 3) << "the subfolder, never the hidden file";
}

// A RAW file is scored from its embedded preview; one with no preview that
// decodes is checked without a score and said to have none, so that the
// check can finish, and it is tried again on the next check.
TEST_F(BlurCommands, FrameStepScoresRawPreviewsAndCountsRawsWithoutOne) {
  const fs::path folder = dir_.path() / "card";
  // Has to run before the copies: it creates the folder, and fs::copy_file does not make missing
  // directories.
  write_focus_jpeg(folder / "sharp.jpg", 900, 600, Look::Sharp);
  fs::copy_file(tvl::test::source_path("tests/fixtures/raw") / kRawWithPreview, folder / kRawWithPreview);
  fs::copy_file(tvl::test::source_path("tests/fixtures/raw") / kRawWithoutPreview, folder / kRawWithoutPreview);
  const std::string sharp = (folder / "sharp.jpg").string();
  const std::string with_preview = (folder / kRawWithPreview).string();
  const std::string without = (folder / kRawWithoutPreview).string();

  const Json first = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  // The elapsed time differs from run to run, so it is taken from the answer and put into the
  // expected text. Everything else is pinned, including that 2 scored and 1 without a preview make
  // up the total of 3.
  EXPECT_EQ(first.dump(),
            fmt::format(R"({{"total":3,"scored":2,"already_scored":0,"failed":0,"elapsed_ms":{},"no_preview":1}})",
                        first["elapsed_ms"].get<std::int64_t>()));
  const Json states = ok("blur_status_for_paths", {{"paths", {sharp, with_preview, without}}});
  ASSERT_EQ(states.size(), 3u);
  std::map<std::string, Json> by_path;
  // Keyed by path, so the cases do not rely on the order of the answer.
  for (const auto& s : states) by_path[s["file_path"].get<std::string>()] = s;
  struct Case {
    const char* label;
    std::string path;
    bool scored;
    bool no_preview;
  } cases[] = {
      {"a JPEG", sharp, true, false},
      {"a RAW scored from its preview", with_preview, true, false},
      {"a RAW without a preview that decodes", without, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json& s = by_path[c.path];
    EXPECT_EQ(s["frame_score"].is_number(), c.scored) << s.dump();
    EXPECT_EQ(s["no_preview"], c.no_preview) << s.dump();
  }
  // A file without a score has nothing for the rule to judge, so it is not flagged.
  EXPECT_EQ(status_of(without), "NULL");

  const Json again = ok("blur_score_folder", {{"folder", folder.string()}, {"recursive", false}});
  EXPECT_EQ(again["already_scored"], 2);
  EXPECT_EQ(again["no_preview"], 1) << "tried again, still without a preview";
  EXPECT_EQ(again["failed"], 0);
}

TEST_F(BlurCommands, FrameStepRefusesWhatItCannotList) {
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  // The folder is handed over by name and does hold a photo, yet its own leading dot is enough to
  // keep that photo off the list.
  const fs::path dotted = dir_.path() / ".dotted";
  write_focus_jpeg(dotted / "a.jpg", 64, 64, Look::Sharp);
  const fs::path file = dir_.path() / "file.jpg";
  write_focus_jpeg(file, 64, 64, Look::Sharp);
  struct Case {
    const char* label;
    std::string folder;
    std::string error;
  };
  // There are two kinds of refusal. A path that is no directory is named in the message, whether
  // it is missing or a file; a real folder with nothing to score gets the fixed text, even in a
  // recursive run.
  const std::vector<Case> cases = {
      {"missing", (dir_.path() / "missing").string(), "Not a folder: " + (dir_.path() / "missing").string()},
      {"a file", file.string(), "Not a folder: " + file.string()},
      {"empty", empty.string(), "No supported photos found in that folder."},
      {"a folder named with a dot", dotted.string(), "No supported photos found in that folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fails("blur_score_folder", {{"folder", c.folder}, {"recursive", true}}), c.error);
  }
}

TEST_F(BlurCommands, FaceScanGuardsAndHints) {
  // This state is shared by the whole process, so the test has to hand it back idle, with no holds
  // and no throttle, or later tests would start from what it left.
  FaceScanState& state = FaceScanState::global();
  // The test takes the running flag itself, which makes the command see a scan in progress without
  // one being started.
  ASSERT_TRUE(state.try_start());
  EXPECT_EQ(fails("blur_face_scan_folder", {{"folder", dir_.path().string()}, {"recursive", false}}),
            "A Focus check is already running.");
  EXPECT_TRUE(state.running()) << "the refused start leaves the running scan alone";
  state.finish();
  // This fixture loads no face engine, so the command gets past the running check and fails after
  // it. The flag must be free again, or no later scan could start.
  EXPECT_EQ(fails("blur_face_scan_folder", {{"folder", dir_.path().string()}, {"recursive", false}}),
            "Face engine unavailable — Focus check needs the Vorlink models.");
  EXPECT_FALSE(state.running()) << "a failed start clears the flag";
  // Cancelling with nothing running succeeds and leaves the cancel mark set; the next try_start is
  // what clears it.
  EXPECT_EQ(ok("blur_face_scan_cancel"), nullptr);
  EXPECT_TRUE(state.cancelled());
  ASSERT_TRUE(state.try_start());
  EXPECT_FALSE(state.cancelled()) << "a cancel between runs does not reach the next run";
  state.finish();

  // Holds are counted, not switched: two opened and one closed go 1, 2, 1. The three further
  // releases below are two more than are held.
  for (bool active : {true, true, false}) ok("blur_set_preview_hold", {{"active", active}});
  EXPECT_EQ(state.preview_holds(), 1u);
  for (int i = 0; i < 3; ++i) ok("blur_set_preview_hold", {{"active", false}});
  EXPECT_EQ(state.preview_holds(), 0u) << "the hold stops at 0";
  ok("blur_set_ingest_throttle", {{"active", true}});
  EXPECT_TRUE(state.ingest_throttled());
  ok("blur_set_ingest_throttle", {{"active", false}});
  EXPECT_FALSE(state.ingest_throttled());
}

}  // namespace
}  // namespace tvl::features::blur::test
