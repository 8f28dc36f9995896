// The people of a job photo set by hand, through the real dispatcher on a
// real database: a set replaces every link with 'manual' ones and moves the
// photo's status with them, a failing set changes nothing, a bulk set stops
// at the first failing photo, and the list comes in name order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

// Each test starts from one photo seeded in status 'error' with an old failure text, stamped
// values and a processing time in 2000, so a change made by a command shows up against known
// values. The tests run commands by name through the dispatcher and then read the result back
// twice: the links through the list command, the photo's own columns through plain SQL. state()
// folds both into one string, so a single comparison covers sources, order and status.
class PhotoSubjects : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    const auto org_id = org("Harbour");
    // beta is created before Alpha, so a list in order of creation would differ from one in name
    // order.
    beta_ = subject(org_id, "P1", "beta");
    alpha_ = subject(org_id, "P2", "Alpha");
    gamma_ = subject(org_id, "P3", "gamma");
    job_ = job(org_id, "J1");
    photo_ = add_photo("a.jpg");
  }

  std::int64_t add_photo(const std::string& name) {
    // The doubled braces are fmt's escape and store the text {} in stamped_values. MAX(id) then
    // names the row just inserted, because no test here adds photos from a second thread.
    exec(
        fmt::format("INSERT INTO job_photos (job_id, file_path, status, error_message, stamped_values, processed_at) "
                    "VALUES ({}, '/shoot/{}', 'error', 'old failure', '{{}}', '2000-01-01 00:00:00')",
                    job_, name));
    return count("SELECT MAX(id) FROM job_photos");
  }
  // "name:source" of each link in list order, then the photo's status.
  std::string state(std::int64_t photo) {
    // A photo without links gives its bare status, so a result of "pending" also proves that the
    // list was empty.
    std::string out;
    for (const auto& e : ok("processing_list_photo_subjects", {{"photoId", photo}})) {
      out += e.at("subject_display_name").get<std::string>() + ":" + e.at("source").get<std::string>() + " ";
    }
    return out + text(fmt::format("SELECT status FROM job_photos WHERE id = {}", photo));
  }
  std::string text(const std::string& sql) {
    // The two fallbacks keep different outcomes apart: "NULL" means a row was found but its first
    // column held no text, "?" means the query failed or found no row.
    return pool_->write([&](db::Connection& c) {
      auto row = c.query_row(sql);
      return row.ok() && row.value() ? row.value()->text_at(0).value_or("NULL") : std::string("?");
    });
  }

  std::int64_t beta_ = 0, alpha_ = 0, gamma_ = 0, job_ = 0, photo_ = 0;
};

TEST_F(PhotoSubjects, SetReplacesEveryLinkWithManualOnesInNameOrder) {
  // beta is linked beforehand and is also part of the new set. The link's id is noted so that the
  // test can tell a replaced row from one that was kept.
  exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, 'auto_approved')", photo_,
                   beta_));
  const std::int64_t old_link = count("SELECT MAX(id) FROM photo_subjects");

  EXPECT_TRUE(
      ok("processing_set_photo_subjects", {{"photoId", photo_}, {"subjectIds", {gamma_, beta_, alpha_}}}).is_null());

  EXPECT_EQ(state(photo_), "Alpha:manual beta:manual gamma:manual matched");
  // The keys are compared as a vector, so a field that is added, renamed or moved fails the test
  // as well as one that is missing.
  const Json list = ok("processing_list_photo_subjects", {{"photoId", photo_}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "photo_id", "subject_id", "confidence", "source",
                                            "subject_external_id", "subject_display_name"}));
  EXPECT_EQ(list[0].at("subject_external_id"), "P2");
  for (const auto& e : list) {
    // A higher id on each link shows that beta's is a new row too, not the old one with its source
    // rewritten.
    EXPECT_GT(e.at("id").get<std::int64_t>(), old_link);
    EXPECT_TRUE(e.at("confidence").is_null());
  }
  // In SQL, joining text with NULL gives NULL, so COALESCE is needed to keep one empty column from
  // hiding the others. The time comparison adds 1 when processed_at has moved past the seeded
  // value, which makes the expected text NULL/NULL/1.
  EXPECT_EQ(text(fmt::format("SELECT COALESCE(error_message, 'NULL') || '/' || COALESCE(stamped_values, 'NULL') || "
                             "'/' || (processed_at > '2000-01-01 00:00:00') FROM job_photos WHERE id = {}",
                             photo_)),
            "NULL/NULL/1");
}

TEST_F(PhotoSubjects, EmptyListRemovesEveryLinkAndMarksPending) {
  // One link of each source is seeded, so clearing must remove links set by hand as well as
  // automatic ones.
  exec(
      fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({0}, {1}, 'manual'), ({0}, {2}, "
                  "'auto_approved')",
                  photo_, beta_, alpha_));
  ok("processing_set_photo_subjects", {{"photoId", photo_}, {"subjectIds", Json::array()}});
  EXPECT_EQ(state(photo_), "pending");
  EXPECT_EQ(count(fmt::format("SELECT processed_at > '2000-01-01 00:00:00' FROM job_photos WHERE id = {}", photo_)), 1);
  // An id that names no photo has nothing to clear.
  EXPECT_TRUE(ok("processing_set_photo_subjects", {{"photoId", 9999}, {"subjectIds", Json::array()}}).is_null());
}

TEST_F(PhotoSubjects, FailingSetLeavesThePhotoAsItWas) {
  // A successful set comes first, so the failing ones have a link and a status to leave alone.
  ok("processing_set_photo_subjects", {{"photoId", photo_}, {"subjectIds", {beta_}}});
  const std::int64_t link = count("SELECT id FROM photo_subjects");
  struct Case {
    const char* label;
    Json photo;
    Json subjects;
    const char* error;
  };
  // The first two cases open with a valid subject, so the failure comes at the second one and a
  // partial set would show in state(). The unknown photo fails here because a link has to be
  // inserted for it; with an empty list the same id is accepted.
  const Case cases[] = {
      {"a subject twice", photo_, {alpha_, alpha_}, "UNIQUE constraint failed"},
      {"an unknown subject", photo_, {alpha_, 9999}, "FOREIGN KEY constraint failed"},
      {"an unknown photo", 9999, {alpha_}, "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(fails("processing_set_photo_subjects", {{"photoId", c.photo}, {"subjectIds", c.subjects}}).find(c.error),
              std::string::npos);
    EXPECT_EQ(state(photo_), "beta:manual matched");
    // The query returns the link's id, not a number of rows. The same id shows that the original
    // row is still there, not a copy of it made after the failure.
    EXPECT_EQ(count("SELECT id FROM photo_subjects"), link);
  }
  // A missing list and a null list are both refused. Neither may be read as an empty list, which
  // would clear the photo's links.
  EXPECT_FALSE(call("processing_set_photo_subjects", {{"photoId", photo_}}).ok);
  EXPECT_FALSE(call("processing_set_photo_subjects", {{"photoId", photo_}, {"subjectIds", nullptr}}).ok);
}

TEST_F(PhotoSubjects, BulkStopsAtTheFirstFailingPhoto) {
  // The failing id sits between two real photos. The first keeps its new links although the call
  // as a whole reports an error, so the photos are not set in one shared transaction; the third
  // still has its seeded status.
  const std::int64_t third = add_photo("c.jpg");
  const std::string error = fails("processing_set_photo_subjects_bulk",
                                  {{"photoIds", {photo_, 9999, third}}, {"subjectIds", {alpha_, gamma_}}});
  EXPECT_NE(error.find("FOREIGN KEY constraint failed"), std::string::npos) << error;
  EXPECT_EQ(state(photo_), "Alpha:manual gamma:manual matched");
  EXPECT_EQ(state(third), "error");

  EXPECT_TRUE(
      ok("processing_set_photo_subjects_bulk", {{"photoIds", Json::array()}, {"subjectIds", {beta_}}}).is_null());
  ok("processing_set_photo_subjects_bulk", {{"photoIds", {photo_, third}}, {"subjectIds", {beta_}}});
  EXPECT_EQ(state(photo_), "beta:manual matched");
  EXPECT_EQ(state(third), "beta:manual matched");
}

TEST_F(PhotoSubjects, ConfirmTurnsAManualLinkIntoOneAutoApprovedLink) {
  ok("processing_set_photo_subjects", {{"photoId", photo_}, {"subjectIds", {alpha_}}});
  // The detection is already matched to Alpha, who also has a manual link. Confirming it has to
  // change that link's source; a second link would appear as another entry in state().
  exec(fmt::format(
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
      "match_source) VALUES ({}, 0.4, 0.2, 0.2, 0.2, x'00', {}, 'auto')",
      photo_, alpha_));
  ok("processing_confirm_face", {{"detectionId", count("SELECT MAX(id) FROM face_detections")}});
  EXPECT_EQ(state(photo_), "Alpha:auto_approved matched");
}

}  // namespace
}  // namespace tvl::commands::test
