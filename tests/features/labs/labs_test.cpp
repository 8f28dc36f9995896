// The labs: the calibration report's pieces, the calibration command over a
// folder of generated photos, and the reference-learning reports, each on a
// real database through the real dispatcher.
#include <gtest/gtest.h>

#include "features/blur/focus_photos.h"
#include "features/labs/calibration.h"
#include "features/labs/calibration_report.h"
#include "features/labs/labs_commands.h"
#include "support/org_fixture.h"

namespace tvl::features::labs {
namespace {

namespace fs = std::filesystem;

// Builds a scored row for the report tests. The extension is jpg and the decoded size 512×341
// whatever the path, and the CSV and HTML tests below expect those values. Fields not set here
// keep their defaults.
CalibrationRow row(std::string path, float score, bool low = false) {
  CalibrationRow r;
  r.file_path = path;
  r.file_name = fs::path(path).filename().string();
  r.extension = "jpg";
  r.thumb = "00000.jpg";
  r.decoded_w = 512;
  r.decoded_h = 341;
  r.frame_score = score;
  r.low_confidence = low;
  return r;
}

TEST(CalibrationReport, PercentilesSkipLowConfidenceRows) {
  // The low-confidence 5 is left out, so the percentiles come from 10, 20 and 30 and give 10, 10,
  // 10, 20, 20. Had it counted, the first value would have been 5. The heading still counts that
  // row among the 4 scored.
  std::vector<CalibrationRow> rows = {row("/a", 30), row("/b", 5, true), row("/c", 20), row("/d", 10)};
  sort_blurriest_first(rows);
  EXPECT_EQ(percentiles(rows), (std::array<float, 5>{10, 10, 10, 20, 20}));
  const std::string html = calibration_html(rows, {});
  EXPECT_NE(html.find("4 scored · 0 failed · 1 low-confidence"), std::string::npos);
  // With one low-confidence row no score is left to rank, and the five cells must read 0.0 instead
  // of reading from an empty list.
  std::vector<CalibrationRow> low = {row("/a", 30, true)};
  EXPECT_NE(calibration_html(low, {}).find("<td>0.0</td><td>0.0</td><td>0.0</td><td>0.0</td><td>0.0</td>"),
            std::string::npos);
}

// Comparing NaN with < is false both ways, which breaks the strict ordering std::sort and
// std::stable_sort require. The sort must therefore place NaN itself, here after the numbers. The
// two rows scoring 3 keep their input order, /1 before /2.
TEST(CalibrationReport, SortIsStableAndTotal) {
  std::vector<CalibrationRow> rows = {row("/1", 3), row("/nan", std::numeric_limits<float>::quiet_NaN()), row("/2", 3),
                                      row("/0", -0.0f), row("/3", 1)};
  sort_blurriest_first(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.file_path);
  EXPECT_EQ(order, (std::vector<std::string>{"/0", "/3", "/1", "/2", "/nan"}));
}

// The two files need different care. CSV doubles each quote inside a quoted field and turns the
// message's newline into a space, so a record stays on one line. HTML escapes quotes, ampersands
// and angle brackets and keeps the newline.
TEST(CalibrationReport, TextFromPathsAndMessagesCannotBreakEitherFile) {
  std::vector<CalibrationRow> rows = {row("/x/say \"cheese\" & <go>.jpg", 123.456f)};
  const std::vector<CalibrationFailure> failures = {{"/x/bad,\"one\".jpg", "decode: broken \"header\", sorry\nreally"}};
  const std::string csv = calibration_csv(rows, failures);
  // The score 123.456 is rounded to two places here and to one in the HTML. A failed photo still
  // fills seven columns: its path, five empty fields, then the message where the score would be.
  EXPECT_EQ(csv,
            "file_path,extension,raw,decoded_w,decoded_h,low_confidence,frame_score\n"
            "\"/x/say \"\"cheese\"\" & <go>.jpg\",jpg,0,512,341,0,123.46\n"
            "\"/x/bad,\"\"one\"\".jpg\",,,,,,\"FAILED: decode: broken \"\"header\"\", sorry really\"\n");
  const std::string html = calibration_html(rows, failures);
  EXPECT_NE(html.find("say &quot;cheese&quot; &amp; &lt;go&gt;.jpg · 512×341"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"score\">123.5</span>"), std::string::npos);
  EXPECT_NE(html.find("/x/bad,&quot;one&quot;.jpg — decode: broken &quot;header&quot;, sorry\nreally<br>"),
            std::string::npos);
  EXPECT_EQ(html.find("<go>"), std::string::npos);
}

TEST(CalibrationReport, ThumbnailNamesAndSizes) {
  EXPECT_EQ(thumb_name(0), "00000.jpg");
  EXPECT_EQ(thumb_name(42), "00042.jpg");
  // Five digits is a minimum width, so a larger index grows the name and is not cut.
  EXPECT_EQ(thumb_name(123456), "123456.jpg");
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The longer side becomes 320, even when that enlarges the photo, and the other side follows the
  // ratio: 200 × 320 / 300 = 213.3, giving 213. For 1×1000 the width would be 0.32, so it is
  // raised to 1 to keep the thumbnail from having no width.
  for (const auto& c : {Case{300, 200, 320, 213}, Case{512, 341, 320, 213}, Case{1, 1000, 1, 320}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(thumb_size(c.w, c.h), std::make_pair(c.tw, c.th));
  }
}

TEST(CalibrationReport, RunsInTheSameSecondGetTheirOwnFolders) {
  tvl::test::TempDir dir;
  // The time stamp is passed in, so the clash is certain and does not depend on the clock. The
  // first folder takes the plain name and the suffixes start at 2.
  auto first = make_report_dir(dir.path(), "20261216-181500");
  auto second = make_report_dir(dir.path(), "20261216-181500");
  auto third = make_report_dir(dir.path(), "20261216-181500");
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  EXPECT_EQ(first->filename(), "20261216-181500");
  EXPECT_EQ(second->filename(), "20261216-181500-2");
  EXPECT_EQ(third->filename(), "20261216-181500-3");
}

class LabsCommands : public commands::test::OrgCommands {
 protected:
  // As a member of the derived class it is constructed after OrgCommands and destroyed before it,
  // and each test gets a fresh one.
  tvl::test::ScopedHome home_;
};

TEST_F(LabsCommands, CalibrationWritesTheReportFolder) {
  const fs::path folder = dir_.path() / "cal";
  blur::test::write_focus_jpeg(folder / "a.jpg", 900, 600, blur::test::Look::Sharp);
  blur::test::write_focus_jpeg(folder / "B.jpg", 300, 200, blur::test::Look::Blurred);
  // An ofstream creates no folders, so this relies on cal being there from the photo writes above.
  std::ofstream(folder / "c.jpg") << "not an image";
  blur::test::write_focus_jpeg(folder / "sub" / "d.jpg", 64, 64, blur::test::Look::Sharp);
  const Json result = ok("labs_blur_calibration", {{"folder", folder.string()}, {"recursive", false}});
  // The photo in sub is not counted because recursive is false. Scored and failed add up to the
  // total, 2 + 1 = 3, while the low-confidence photo is one of the two scored.
  EXPECT_EQ(result["total_files"], 3);
  EXPECT_EQ(result["scored"], 2);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(result["low_confidence"], 1);
  const fs::path report = result["report_dir"].get<std::string>();
  EXPECT_TRUE(fs::exists(report / "thumbs" / "00000.jpg")) << "B.jpg sorts first";
  EXPECT_TRUE(fs::exists(report / "thumbs" / "00001.jpg"));
  EXPECT_FALSE(fs::exists(report / "thumbs" / "00002.jpg")) << "the failed photo has no thumbnail";
  const std::string csv = tvl::test::read_file(result["csv_path"].get<std::string>());
  // Each search starts at the file name because the folder before it is temporary. B.jpg keeps its
  // 300×200 and is flagged low-confidence, while a.jpg is decoded smaller, from 900×600 to
  // 512×341.
  const auto b = csv.find("B.jpg\",jpg,0,300,200,1,");
  const auto a = csv.find("a.jpg\",jpg,0,512,341,0,");
  const auto c = csv.find("c.jpg\",,,,,,\"FAILED: ");
  ASSERT_NE(b, std::string::npos) << csv;
  ASSERT_NE(a, std::string::npos) << csv;
  ASSERT_NE(c, std::string::npos) << csv;
  EXPECT_LT(b, a) << "blurriest first";
  EXPECT_LT(a, c) << "failures after every scored row";
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_focus"), 0) << "the lab writes nothing to the database";
  std::vector<Json> progress;
  for (const auto& [event, payload] : harness_.app().events())
    if (event == "labs-blur-progress") progress.push_back(payload);
  // Three photos give a single progress event, already at the final count.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].dump(), R"({"done":3,"total":3})");

  // This run may fall in the same second as the first and must still get its own folder. With
  // recursion the photo in sub joins the other three, making 4.
  const Json again = ok("labs_blur_calibration", {{"folder", folder.string()}, {"recursive", true}});
  EXPECT_NE(again["report_dir"], result["report_dir"]);
  EXPECT_EQ(again["total_files"], 4);
}

// A folder holding just a text file and a folder that does not exist get the same message, so a
// missing path does not surface as a file system error.
TEST_F(LabsCommands, CalibrationRefusesFoldersWithoutPhotos) {
  fs::create_directories(dir_.path() / "empty");
  std::ofstream(dir_.path() / "empty" / "x.txt") << "text";
  for (const fs::path& folder : {dir_.path() / "empty", dir_.path() / "missing"}) {
    EXPECT_EQ(fails("labs_blur_calibration", {{"folder", folder.string()}, {"recursive", true}}),
              "No supported photos found in that folder.");
  }
}

TEST_F(LabsCommands, StatusFollowsTheSwitch) {
  struct Case {
    const char* value;  // null: no row
    bool on;
  };
  // The switch is on unless the stored value is exactly false, 0 or off in lower case. False and
  // OFF differ in case and leave it on, as does an absent row.
  for (const auto& c : {Case{nullptr, true}, Case{"true", true}, Case{"False", true}, Case{"OFF", true},
                        Case{"false", false}, Case{"0", false}, Case{"off", false}}) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    // The cases share one database, so the row is removed first to keep one case's value from
    // reaching the next.
    exec("DELETE FROM settings WHERE key = 'references_v2_enabled'");
    if (c.value) {
      ok("settings_set", {{"key", "references_v2_enabled"}, {"value", c.value}});
    }
    EXPECT_EQ(ok("labs_status")["references_v2"], c.on);
  }
}

TEST_F(LabsCommands, ReferenceReportCountsTheShadowLog) {
  const auto o = org("Club");
  const auto ann = subject(o, "p1", "Ann");
  const auto bob = subject(o, "p2", "Bob");
  const auto j = job(o, "J1");
  const auto photo = job_photo(j, "/shoot/IMG_1.jpg");
  // Ann gets two embeddings. The source starting with alternate: is counted as an alternate and
  // the one with no source as a headshot.
  exec("INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES (" + std::to_string(ann) +
       ", x'00', 'alternate:detection_id=9'), (" + std::to_string(ann) + ", x'00', NULL)");
  const std::string p = std::to_string(photo), jid = std::to_string(j), a = std::to_string(ann),
                    b = std::to_string(bob);
  // Four faces, one per outcome: both matchers pick Ann; old picks Ann and new nobody; old nobody
  // and new Bob; old Ann and new Bob. The last three are the disagreements, counted as old_only,
  // new_only and subject_changed.
  exec(
      "INSERT INTO match_shadow_log (job_id, photo_id, old_subject_id, old_score, old_source, new_subject_id, "
      "new_score, new_source, agree) VALUES (" +
      jid + "," + p + "," + a + ", 0.9, 'face', " + a + ", 0.9, 'face', 1), (" + jid + "," + p + "," + a +
      ", 0.7, 'face', NULL, NULL, 'unmatched', 0), (" + jid + "," + p + ", NULL, NULL, 'unmatched', " + b +
      ", 0.8, 'face', 0), (" + jid + "," + p + "," + a + ", 0.6, 'face', " + b + ", 0.65, 'face', 0)");
  const Json r = ok("labs_reference_report", {{"jobId", j}});
  EXPECT_EQ(r["faces_scored"], 4);
  EXPECT_EQ(r["agree"], 1);
  EXPECT_EQ(r["disagree"], 3);
  EXPECT_EQ(r["old_only"], 1);
  EXPECT_EQ(r["new_only"], 1);
  EXPECT_EQ(r["subject_changed"], 1);
  ASSERT_EQ(r["disagreements"].size(), 3u);
  // Disagreements are ranked by the gap between the scores, a null counting as 0. The gaps are 0.8
  // for Bob alone, 0.7 for Ann alone and 0.05 for the changed subject.
  EXPECT_EQ(r["disagreements"][0]["new_score"], 0.8) << "a null old score ranks by the whole new score";
  EXPECT_EQ(r["disagreements"][0]["old_subject_name"], nullptr);
  // Bob was matched twice by the new side but has no alternate reference, so Ann alone is listed.
  // Her 3 old wins are rows one, two and four, and her 1 new win is row one.
  ASSERT_EQ(r["reference_subjects"].size(), 1u);
  EXPECT_EQ(
      r["reference_subjects"][0].dump(),
      R"({"subject_id":)" + a + R"(,"display_name":"Ann","headshots":1,"alternates":1,"old_wins":3,"new_wins":1})");

  // A job id without log rows gives zero counts and an empty array, not an error. The reference
  // subjects do not depend on the job.
  const Json none = ok("labs_reference_report", {{"jobId", j + 100}});
  EXPECT_EQ(none["faces_scored"], 0);
  EXPECT_EQ(none["disagreements"], Json::array());
  EXPECT_EQ(none["reference_subjects"].size(), 1u) << "every person with an alternate reference";
}

TEST_F(LabsCommands, EligibilityAnswersEveryIdAsked) {
  const auto o = org("Club");
  const auto ann = subject(o, "p1", "Ann");
  const auto j = job(o, "J1");
  const auto photo = job_photo(j, "/shoot/IMG_1.jpg");
  const std::string blob(4096, '0');  // 2048 bytes as hex
  exec(
      "INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, matched_subject_id, embedding) "
      "VALUES (7, " +
      std::to_string(photo) + ", 0, 0, 1, 1, " + std::to_string(ann) + ", x'" + blob + "'), (8, " +
      std::to_string(photo) + ", 0, 0, 1, 1, NULL, x'00')");
  // The detection id inside the source text is what ties this reference to detection 7 and makes
  // it ineligible.
  exec("INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES (" + std::to_string(ann) +
       ", x'00', 'alternate:detection_id=7')");
  EXPECT_EQ(ok("labs_reference_eligibility", {{"detectionIds", Json::array()}}), Json::array());
  // Answers follow the order asked, and the repeated 7 is answered twice. The unknown id 99 gets
  // the same reason as detection 8, which exists without a match.
  const Json answer = ok("labs_reference_eligibility", {{"detectionIds", {7, 8, 99, 7}}});
  EXPECT_EQ(answer.dump(), R"([{"detection_id":7,"eligible":false,"reason":"Already a reference"},)"
                           R"({"detection_id":8,"eligible":false,"reason":"No matched subject"},)"
                           R"({"detection_id":99,"eligible":false,"reason":"No matched subject"},)"
                           R"({"detection_id":7,"eligible":false,"reason":"Already a reference"}])");
  // A fractional id makes the whole call fail and is not cut down to 1.
  EXPECT_FALSE(call("labs_reference_eligibility", {{"detectionIds", {1.5}}}).ok);
}

}  // namespace
}  // namespace tvl::features::labs
