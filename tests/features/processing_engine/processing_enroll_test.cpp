// Enrolment of reference faces from image files with the fixture models
// through the real dispatcher: the folder walk and the kinds of files, the
// judge's verdicts, the pictures made for a stored reference, the events,
// and the runs without an engine or a subject.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "features/processing_engine/processing_engine_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// The tests enrol image files for a subject and check the outcome in the returned counts, the
// enroll-progress events and the face_embeddings table. The fixture models give the same embedding
// for each bright-square photo, so a second picture for one person is a near duplicate of the
// first. Other verdicts are reached by choosing which references the subject holds before the run:
// one at right angles to the face makes it poor, three alternates close the gate.
class Enrolment : public EngineCommands {
 protected:
  void SetUp() override {
    EngineCommands::SetUp();
    ana_ = subject(org_, "P1", "Ana");
  }
  // A subject of 0 stands for ana_, which can't be the default argument's value by name without
  // being read at call time. A null allow_poor is sent as JSON null and leaves poor faces refused.
  Json enroll(const std::string& folder, bool recursive, Json allow_poor = nullptr, std::int64_t subject = 0) {
    return ok("processing_enroll_subject_from_folder", {{"subjectId", subject == 0 ? ana_ : subject},
                                                        {"folder", folder},
                                                        {"recursive", recursive},
                                                        {"allowPoor", allow_poor}});
  }
  std::int64_t references(std::int64_t subject) {
    return count(fmt::format("SELECT COUNT(*) FROM face_embeddings WHERE subject_id = {}", subject));
  }
  // A unit vector at right angles to the fixture face's embedding.
  std::vector<float> unlike_the_face() {
    const auto e = face_embedding();
    std::vector<float> u(e.size(), 0.0f);
    // The axis where the face's embedding is closest to zero is the one nearest to a right angle
    // already. Starting there leaves a long remainder after the subtraction below, so the division
    // by its length is stable.
    const auto k = static_cast<std::size_t>(
        std::min_element(e.begin(), e.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - e.begin());
    u[k] = 1.0f;
    float dot = 0;
    for (std::size_t i = 0; i < e.size(); ++i) dot += u[i] * e[i];
    float norm = 0;
    // This takes away the part of u that lies along e, which works because e has length 1, and
    // sums the squared length of the rest in the same pass. With e = (0.6, 0.8), u starts as (1,
    // 0) and dot is 0.6; u becomes (0.64, -0.48) with norm 0.64, and dividing by 0.8 gives (0.8,
    // -0.6), whose product with e is 0. The dot product must be complete before u changes.
    for (std::size_t i = 0; i < e.size(); ++i) norm += (u[i] -= dot * e[i]) * u[i];
    for (auto& v : u) v /= std::sqrt(norm);
    return u;
  }

  std::int64_t ana_ = 0;
};

TEST_F(Enrolment, AFolderEnrolsItsImagesAndCountsTheOtherFiles) {
  const fs::path folder = dir_.path() / "faces";
  const auto a = face_photo("faces/a.jpg");
  face_photo("faces/b.jpg");
  face_photo("faces/deeper/c.jpg");
  // Of the raw file, the text file and the symbolic link, none is counted as scanned and just one
  // as skipped_unsupported.
  std::ofstream(folder / "x.cr2") << "raw";
  std::ofstream(folder / "notes.txt") << "text";
  fs::create_symlink(a, folder / "link.jpg");
  exec(fmt::format("UPDATE subjects SET thumbnail_path = '  ' WHERE id = {}", ana_));

  // Without recursion two images remain: a.jpg is stored and b.jpg, with the same face, is a
  // duplicate of it. The picture in the subfolder is not counted.
  const Json r = enroll(folder.string(), false);
  EXPECT_EQ(r, Json({{"subject_id", ana_},
                     {"files_scanned", 2},
                     {"embeddings_added", 1},
                     {"no_face", 0},
                     {"errored", 0},
                     {"gated", 0},
                     {"duplicates", 1},
                     {"poor", 0},
                     {"poor_paths", Json::array()},
                     {"skipped_unsupported", 1}}));
  const auto progress = events("enroll-progress");
  ASSERT_EQ(progress.size(), 2u);
  // The total is 2 in the first event already, so the files are gathered before the first one is
  // judged.
  EXPECT_EQ(column(progress, "total"), (std::vector<Json>{2, 2}));
  EXPECT_EQ(column(progress, "completed"), (std::vector<Json>{1, 2}));
  EXPECT_EQ(column(progress, "current_status"), (std::vector<Json>{"ok", "duplicate"}));
  EXPECT_EQ(progress[1]["error_message"],
            "Already covered: this face is nearly identical to one of this person's references, so adding it "
            "wouldn't help matching.");
  // The stored reference, its thumbnail, and the subject's main photo (its
  // old one held only white space).
  const auto id = count("SELECT MAX(id) FROM face_embeddings");
  // The path reported by the first event must be the one stored with the reference, along with
  // full quality and the engine's model id.
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM face_embeddings WHERE id = {} AND quality_score = 1.0 AND "
                              "model_version = '{}' AND source_image_path = '{}'",
                              id, model_id(), progress[0]["current_path"].get<std::string>())),
            1);
  // The main photo is named after the subject's id, while the reference's own thumbnail, looked
  // for below, is named after the reference's id.
  EXPECT_EQ(
      count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id = {} AND thumbnail_path LIKE '%/thumbnails/{}.jpg'",
                        ana_, ana_)),
      1);
  // The whole home folder is searched, so the test depends on the file's name and its direct
  // parent but not on where ref_thumbs lies.
  bool ref_thumb = false;
  for (const auto& e : fs::recursive_directory_iterator(home_.home())) {
    ref_thumb |= e.path().filename() == fmt::format("{}.jpg", id) && e.path().parent_path().filename() == "ref_thumbs";
  }
  EXPECT_TRUE(ref_thumb);

  // Recursive: the subfolder's image too (a duplicate by now).
  const auto ben = subject(org_, "P2", "Ben");
  // Three files are a.jpg, b.jpg and deeper/c.jpg; the link would have made four. Ben gets one
  // reference although Ana holds the same face, so duplicates are judged against the subject's own
  // references.
  EXPECT_EQ(enroll(folder.string(), true, nullptr, ben)["files_scanned"], 3);
  EXPECT_EQ(references(ben), 1);
}

TEST_F(Enrolment, SingleFilesMissingPathsAndFacelessImages) {
  const auto face = face_photo("one.jpg");
  const auto dark = dark_photo("dark.jpg");
  EXPECT_EQ(enroll(face, false)["embeddings_added"], 1);
  EXPECT_EQ(enroll(dark, false)["no_face"], 1);
  EXPECT_EQ(events("enroll-progress").back()["current_status"], "no_face");
  const auto events_before = events("enroll-progress").size();
  // A path that does not exist is not an error: the run succeeds with nothing scanned and sends no
  // progress event.
  const Json missing = enroll((dir_.path() / "nowhere").string(), true);
  EXPECT_EQ(missing["files_scanned"], 0);
  EXPECT_EQ(events("enroll-progress").size(), events_before);
  // A subject that does not exist stops the run with the database's refusal.
  EXPECT_NE(
      fails("processing_enroll_subject_from_folder", {{"subjectId", 9999}, {"folder", face}, {"recursive", false}}),
      "");
  EXPECT_EQ(references(9999), 0);
}

TEST_F(Enrolment, TheJudgeRefusesGatesAndLetsPoorFacesInOnRequest) {
  // The same file is used for each verdict below, so the differences come from the stored
  // references and the allowPoor flag alone.
  const auto face = face_photo("one.jpg");
  // Far from every reference the subject has: poor.
  reference(ana_, blob_of(unlike_the_face()), "/elsewhere/old.jpg");
  Json r = enroll(face, false);
  EXPECT_EQ(r["poor"], 1);
  // The refused file is listed by path, and the reference count of 1 below is the unlike one
  // seeded by hand.
  EXPECT_EQ(r["poor_paths"], Json::array({face}));
  EXPECT_EQ(events("enroll-progress").back()["error_message"],
            "Poor reference: this face doesn't look much like this person's other references.");
  EXPECT_EQ(references(ana_), 1);
  // With allowPoor the same face is stored and counted as added, no longer as poor.
  r = enroll(face, false, true);
  EXPECT_EQ(r["embeddings_added"], 1);
  EXPECT_EQ(r["poor"], 0);
  EXPECT_EQ(references(ana_), 2);

  // Three alternates already: every face is gated.
  const auto ben = subject(org_, "P2", "Ben");
  // The source text with the "alternate:" prefix is what makes these rows count as alternates.
  // They are also at right angles to the face, which made it poor for Ana, yet the verdict here is
  // "gated": the limit takes precedence over the likeness check.
  for (int i = 1; i <= 3; ++i) reference(ben, blob_of(unlike_the_face()), fmt::format("alternate:detection_id={}", i));
  r = enroll(face, false, nullptr, ben);
  EXPECT_EQ(r["gated"], 1);
  EXPECT_EQ(events("enroll-progress").back()["error_message"],
            "Reference limit reached (3) for this subject — remove one in the References panel before adding "
            "another.");
  EXPECT_EQ(events("enroll-progress").back()["current_status"], "gated");
}

// The headshot list is read by its generated reader: a misspelt key or a
// wrong type in any item is refused by name before one subject is made.
TEST_F(Enrolment, HeadshotItemsAreReadStrictly) {
  const std::string photo = face_photo("heads/ana.jpg");
  const Json item = {{"file_path", photo}, {"display_name", "Ana"}, {"external_id", "A1"}};
  // The list holds a valid item first and the altered copy second. If items were stored while
  // being read, the first would already have become a subject by the time the second is refused,
  // and the count at the end would differ.
  const auto with = [&](const Json& extra) {
    Json i = item;
    for (auto& [k, v] : extra.items()) i[k] = v;
    return Json{{"organizationId", org_}, {"items", Json::array({item, i})}};
  };
  const auto subjects = count("SELECT COUNT(*) FROM subjects");
  // The messages are compared whole, so the argument's name, the order of the known fields and the
  // wording are all part of what callers can rely on. The last two cases give a single object in
  // place of a list and no list at all.
  const std::pair<Json, std::string> refused[] = {
      {with({{"jersey", "7"}}),
       "invalid args `items` for command `processing_index_headshots`: unknown field `jersey`, expected one of "
       "`file_path`, `display_name`, `external_id`, `jersey_number`, `position`"},
      {with({{"jersey_number", 7}}),
       "invalid args `items` for command `processing_index_headshots`: invalid type: integer `7`, expected a string"},
      {Json{{"organizationId", org_}, {"items", item}},
       "invalid args `items` for command `processing_index_headshots`: invalid type: map, expected a sequence"},
      {Json{{"organizationId", org_}},
       "invalid args `items` for command `processing_index_headshots`: command processing_index_headshots missing "
       "required key items"},
  };
  for (const auto& [args, error] : refused) {
    EXPECT_EQ(fails("processing_index_headshots", args), error) << args.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), subjects);
}

// Deriving from OrgCommands instead of EngineCommands means that no engine is loaded or
// registered.
class EnrolmentWithoutEngine : public OrgCommands {};

TEST_F(EnrolmentWithoutEngine, EveryImageFailsAndNothingIsStored) {
  const auto id = subject(org("Harbour"), "P1", "Ana");
  const auto path = (dir_.path() / "a.jpg").string();
  // The picture holds a face the fixture models would find, so the missing engine is the one
  // reason for the failure.
  face::test::write_jpeg(path, face::test::square_photo(320, 240, {100, 60, 180, 140}));
  // The command itself succeeds; the failure is counted against the file and explained in its
  // event. allowPoor is left out here, which is accepted just like null.
  const Json r =
      ok("processing_enroll_subject_from_folder", {{"subjectId", id}, {"folder", path}, {"recursive", false}});
  EXPECT_EQ(r["errored"], 1);
  EXPECT_EQ(harness_.app().events().back().second["error_message"],
            "Local engine unavailable — detection requires the on-device models");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 0);
}

}  // namespace
}  // namespace tvl::commands::test
