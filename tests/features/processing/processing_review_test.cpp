// Face decisions through the real dispatcher on a real database: how confirm,
// reject and reassign move a detection and its photo's subject links, their
// error texts, the kit-colour sample of confirm, and a failure planted after
// the first statement that must leave nothing changed.
#include "features/processing/processing_review.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "imaging/jpeg_encode.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// Every face in these tests sits on one real photo, so the links of that photo show the effect of
// a decision. Ana has a category and can yield a kit sample; Ben has none. links() and state()
// turn the tables into short texts such as "ana:manual" and "auto ana unstamped null", which the
// tests compare before and after a command. Detections and links are planted by SQL; the decisions
// themselves go through the dispatcher.
class FaceDecisions : public OrgCommands {
 protected:
  // The photo comes last because add_photo scans it into job_, which has to exist by then.
  void SetUp() override {
    OrgCommands::SetUp();
    const auto org_id = org("Harbour");
    team_ = category(org_id, "Harbour Blues");
    ana_ = subject(org_id, "P1", "Ana", {{"category_id", team_}});
    ben_ = subject(org_id, "P2", "Ben");
    job_ = job(org_id, "J1");
    photo_ = add_photo("a.jpg");
  }

  // A 200 × 200 JPEG: grey above, a red kit in the lower half.
  std::int64_t add_photo(const std::string& name) {
    imaging::PixelBuffer<std::uint8_t> px(200 * 200 * 3);
    for (std::size_t i = 0; i < 200 * 200; ++i) {
      // i / 200 is the pixel's row: pixel 19999 is in row 99 and grey, pixel 20000 starts row 100
      // and is red.
      const bool kit = i / 200 >= 100;
      px[i * 3] = kit ? 200 : 128;
      px[i * 3 + 1] = kit ? 20 : 128;
      px[i * 3 + 2] = kit ? 20 : 128;
    }
    auto jpeg = imaging::encode_jpeg(imaging::DecodedImage::rgb8(200, 200, std::move(px)), 95);
    EXPECT_TRUE(jpeg.ok());
    const fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    // Registers the file through the scan command, not by SQL, so it has to be on disk before this
    // call.
    ok("processing_scan_paths", {{"jobId", job_}, {"paths", {path.string()}}});
    return count(fmt::format("SELECT id FROM job_photos WHERE file_path = '{}'", path.string()));
  }
  // A face in the upper half, matched to `subject` (0: none).
  std::int64_t detection(std::int64_t subject, const std::string& source) {
    // The box covers x 80 to 120 and y 40 to 80 of the 200 × 200 picture, so it ends 20 rows above
    // the red kit.
    exec(fmt::format(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
        "match_source) VALUES ({}, 0.4, 0.2, 0.2, 0.2, x'00', {}, '{}')",
        photo_, subject == 0 ? "NULL" : std::to_string(subject), source));
    return count("SELECT MAX(id) FROM face_detections");
  }
  // The source matters to the decisions: a manual link survives a reject or a reassign, an
  // auto_approved one may not.
  void link(std::int64_t subject, const std::string& source) {
    exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, '{}')", photo_, subject,
                     source));
  }
  // "subject:source" of every link of the photo, by subject.
  std::string links() {
    std::string out;
    pool_->write([&](db::Connection& c) {
      auto rows =
          c.query("SELECT subject_id, source FROM photo_subjects WHERE photo_id = ?1 ORDER BY subject_id", {photo_});
      for (const auto& r : rows.value()) {
        if (!out.empty()) out += ' ';
        // Ana was created before Ben and so comes first in the text. Any third subject would show
        // as "?:" and fail the comparison.
        out += (r.int_at(0) == ana_ ? "ana:" : r.int_at(0) == ben_ ? "ben:" : "?:") + *r.text_at(1);
      }
    });
    return out;
  }
  // Four words: the match source, the subject, whether a confirmation time is set, and the
  // threshold with two decimals or "null". The detection has to exist, since the row is read
  // without a check.
  std::string state(std::int64_t det) {
    return pool_->write([&](db::Connection& c) {
      auto r = c.query_row(
          "SELECT match_source, matched_subject_id, confirmed_at IS NOT NULL, confirmed_threshold FROM face_detections "
          "WHERE id = ?1",
          {det});
      const auto& row = *r.value();
      const auto subject = row.int_at(1);
      // Any subject other than Ana reads as "ben", which is enough because the tests match faces
      // to these two alone.
      return fmt::format("{} {} {} {}", *row.text_at(0),
                         !subject           ? "none"
                         : *subject == ana_ ? "ana"
                                            : "ben",
                         *row.int_at(2) ? "stamped" : "unstamped",
                         row.real_at(3) ? fmt::format("{:.2f}", *row.real_at(3)) : "null");
    });
  }

  // Hides the dir_ inherited from the base fixture. The tests here write and remove photos in this
  // one.
  tvl::test::TempDir dir_;
  std::int64_t team_ = 0, ana_ = 0, ben_ = 0, job_ = 0, photo_ = 0;
};

TEST_F(FaceDecisions, EachDecisionMovesTheDetectionAndThePhotoLinks) {
  struct Case {
    const char* label;
    const char* source;    // of the decided detection (matched to Ana)
    const char* ana_link;  // Ana's link before, "" for none
    const char* sibling;   // another face of the photo held for Ana, "" for none
    const char* command;
    const char* want_links;
    const char* want_state;
  };
  // Confirm and reassign stamp the time and the threshold; reject leaves both unset and keeps the
  // subject id. Reject spares an automatic link while another face of the photo is confirmed for
  // the same subject, but a rejected sibling does not hold it. Reassign takes the old automatic
  // link away even with a confirmed sibling. An aws_auto_approved link is removed by reject just
  // like an auto_approved one.
  const Case cases[] = {
      {"confirm turns a manual link into one auto_approved link", "auto", "manual", "", "processing_confirm_face",
       "ana:auto_approved", "confirmed ana stamped 0.40"},
      {"confirm undoes a rejection", "rejected", "", "", "processing_confirm_face", "ana:auto_approved",
       "confirmed ana stamped 0.40"},
      {"reject removes the only auto_approved link", "auto_approved", "auto_approved", "", "processing_reject_face", "",
       "rejected ana unstamped null"},
      {"reject keeps a manual link", "auto_approved", "manual", "", "processing_reject_face", "ana:manual",
       "rejected ana unstamped null"},
      {"reject keeps a link another face still holds", "auto_approved", "auto_approved", "confirmed",
       "processing_reject_face", "ana:auto_approved", "rejected ana unstamped null"},
      {"reject removes a link the sibling no longer holds", "auto_approved", "aws_auto_approved", "rejected",
       "processing_reject_face", "", "rejected ana unstamped null"},
      {"reassign moves the auto_approved link to the new subject", "auto_approved", "auto_approved", "confirmed",
       "processing_reassign_face", "ben:auto_approved", "reassigned ben stamped 0.40"},
      {"reassign keeps the old subject's manual link", "auto", "manual", "", "processing_reassign_face",
       "ana:manual ben:auto_approved", "reassigned ben stamped 0.40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one photo, so faces and links of the case before would count as siblings or
    // show up in links().
    exec("DELETE FROM face_detections; DELETE FROM photo_subjects;");
    if (*c.ana_link) link(ana_, c.ana_link);
    // The sibling goes in as a row of its own, and the command gets the id of the face below, so
    // state() reads the decided face and not this one.
    if (*c.sibling) detection(ana_, c.sibling);
    const auto det = detection(ana_, c.source);
    Json args = {{"detectionId", det}};
    // Reassign alone takes a target subject.
    if (std::string(c.command) == "processing_reassign_face") args["subjectId"] = ben_;
    EXPECT_TRUE(ok(c.command, args).is_null());
    EXPECT_EQ(links(), c.want_links);
    EXPECT_EQ(state(det), c.want_state);
  }
}

TEST_F(FaceDecisions, ReassignToTheSameSubjectRelinksIt) {
  link(ana_, "auto_approved");
  const auto det = detection(ana_, "auto_approved");
  // The photo has a single link, so this reads its id.
  const auto before = count("SELECT id FROM photo_subjects");
  ok("processing_reassign_face", {{"detectionId", det}, {"subjectId", ana_}});
  EXPECT_EQ(links(), "ana:auto_approved");
  // A new id shows that the row was deleted and inserted again, although the text of links() looks
  // the same before and after.
  EXPECT_NE(count("SELECT id FROM photo_subjects"), before);
  EXPECT_EQ(state(det), "reassigned ana stamped 0.40");
}

TEST_F(FaceDecisions, FailuresAnswerTheirTextsAndChangeNothing) {
  link(ana_, "manual");
  // Subject 0 becomes a null, which makes this a face without a candidate to confirm.
  const auto unmatched = detection(0, "unmatched");
  const auto det = detection(ana_, "auto");
  // In the last case the target subject is what fails: the database refuses id 9999, and the
  // detection has to keep its old source and subject.
  const struct {
    const char* label;
    const char* command;
    Json args;
    std::string want;
  } cases[] = {
      {"confirm of a missing detection",
       "processing_confirm_face",
       {{"detectionId", 9999}},
       "detection 9999 not found"},
      {"reject of a missing detection", "processing_reject_face", {{"detectionId", 9999}}, "detection 9999 not found"},
      {"reassign of a missing detection",
       "processing_reassign_face",
       {{"detectionId", 9999}, {"subjectId", ben_}},
       "detection 9999 not found"},
      {"confirm without a candidate",
       "processing_confirm_face",
       {{"detectionId", unmatched}},
       "detection has no candidate match"},
      {"reassign to a subject that does not exist",
       "processing_reassign_face",
       {{"detectionId", det}, {"subjectId", 9999}},
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Looks for the text inside the message, so any wording around it is allowed.
    EXPECT_NE(fails(c.command, c.args).find(c.want), std::string::npos);
    // Both faces and the link are checked after each failure, so a case that changed something is
    // reported under its own label.
    EXPECT_EQ(links(), "ana:manual");
    EXPECT_EQ(state(det), "auto ana unstamped null");
    EXPECT_EQ(state(unmatched), "unmatched none unstamped null");
  }
  // A missing argument is reported by its name.
  EXPECT_NE(fails("processing_reassign_face", {{"detectionId", det}}).find("subjectId"), std::string::npos);
}

// A trigger fails the link insert, after the detection update and the delete
// have run: the whole decision rolls back.
TEST_F(FaceDecisions, AFailureAfterTheDeleteRollsTheDecisionBack) {
  // Confirm would replace this manual link, so finding it unchanged later shows that the delete
  // was undone too. It has to be inserted before the trigger exists, or the trigger would stop it
  // as well.
  link(ana_, "manual");
  const auto det = detection(ana_, "auto");
  exec(
      "CREATE TRIGGER planted BEFORE INSERT ON photo_subjects BEGIN SELECT RAISE(ABORT, 'planted link failure'); "
      "END;");
  // Reject is left out: it adds no link in any case above, so this trigger would not stop it.
  for (const char* command : {"processing_confirm_face", "processing_reassign_face"}) {
    SCOPED_TRACE(command);
    Json args = {{"detectionId", det}};
    if (std::string_view(command) == "processing_reassign_face") args["subjectId"] = ben_;
    EXPECT_NE(fails(command, args).find("planted link failure"), std::string::npos);
    EXPECT_EQ(links(), "ana:manual");
    EXPECT_EQ(state(det), "auto ana unstamped null");
  }
  // The connection is usable again afterwards.
  exec("DROP TRIGGER planted;");
  // The same confirm that failed above now goes through and replaces the manual link.
  ok("processing_confirm_face", {{"detectionId", det}});
  EXPECT_EQ(links(), "ana:auto_approved");
}

TEST_F(FaceDecisions, RejectAndReassignDropTheAlternateReferenceOfTheirDetection) {
  const auto first = detection(ana_, "auto_approved");
  const auto second = detection(ana_, "auto_approved");
  // The third reference is the first detection's id with a 0 appended: for id 1 it reads
  // detection_id=10. It is there to catch a match by prefix, which would delete it along with
  // detection 1.
  exec(
      fmt::format("INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES ({0}, x'00', "
                  "'alternate:detection_id={1}'), ({0}, x'00', 'alternate:detection_id={2}'), ({0}, x'00', "
                  "'alternate:detection_id={1}0'), ({0}, x'00', 'headshot.jpg')",
                  ana_, first, second));
  // Four references become three: the one made from this detection goes, the headshot and the
  // others stay.
  ok("processing_reject_face", {{"detectionId", first}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 3);
  // Reassign drops the reference too, since the face no longer counts as Ana's.
  ok("processing_reassign_face", {{"detectionId", second}, {"subjectId", ben_}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 2);
  // The lookalike id is still there, so references are matched by the whole text.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM face_embeddings WHERE source_image_path = "
                              "'alternate:detection_id={}0'",
                              first)),
            1);
}

TEST_F(FaceDecisions, ConfirmSamplesTheKitBelowTheFace) {
  const auto det = detection(ana_, "auto");
  ok("processing_confirm_face", {{"detectionId", det}});
  // Confirming again is allowed and adds a second sample for the same face; samples are not merged
  // by detection.
  ok("processing_confirm_face", {{"detectionId", det}});
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM category_color_samples WHERE category_id = {} AND "
                              "face_detection_id = {} AND source = 'confirmed'",
                              team_, det)),
            2);
  // The colour is packed with red in the top byte of three, then green, then blue. The kit's 200,
  // 20, 20 would be 0xC81414; the wide limits leave room for JPEG loss, while the grey of 128
  // would fail both.
  const auto rgb = count("SELECT color_rgb FROM category_color_samples LIMIT 1");
  EXPECT_GT((rgb >> 16) & 0xFF, 150) << std::hex << rgb;
  EXPECT_LT((rgb >> 8) & 0xFF, 80) << std::hex << rgb;

  // No sample for a jersey-number match, for a subject without a category,
  // nor for a photo that is gone; each confirm still succeeds.
  exec("DELETE FROM category_color_samples;");
  ok("processing_confirm_face", {{"detectionId", detection(ana_, "ocr_only")}});
  ok("processing_confirm_face", {{"detectionId", detection(ben_, "auto")}});
  // Removes the file alone. The photo's row stays, so the confirm still finds its detection and
  // has only the sample to give up.
  fs::remove(dir_.path() / "a.jpg");
  ok("processing_confirm_face", {{"detectionId", detection(ana_, "auto")}});
  // One count covers the three confirms above; it starts from zero because the samples were
  // cleared first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples"), 0);
}

}  // namespace
}  // namespace tvl::commands::test
