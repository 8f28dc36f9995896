// Detection inspection and subject diagnosis through the real dispatcher:
// the best reference per subject, the list's length, subjects whose row is
// gone, the corrupt-reference refusal, and each status of a diagnosis with
// and without an engine.
#include <gtest/gtest.h>

#include <cmath>

#include "db/detect_run_store.h"
#include "features/processing_engine/processing_engine_fixture.h"

namespace tvl::commands::test {
namespace {

// A unit vector of 512 values pointing mostly along axis `axis`, tilted
// towards axis 0 by `tilt`.
std::vector<float> unit(std::size_t axis, float tilt = 0.0f) {
  // The score of such a vector against unit(0) is its first value after scaling. unit(1, 2.0f)
  // starts as 2 on axis 0 and 1 on axis 1, has a squared length of 5 and ends at about 0.894 and
  // 0.447, so its score is 0.894. A larger tilt gives a higher score, and without tilt the score
  // is 0 for axes other than 0.
  std::vector<float> v(512, 0.0f);
  v[axis] = 1.0f;
  // The tilt is added, not assigned, so unit(0) keeps its 1 and stays a valid unit vector.
  v[0] += tilt;
  float n = 0;
  for (float x : v) n += x * x;
  for (float& x : v) x /= std::sqrt(n);
  return v;
}

// The ranking tests write detections and references straight into the database with vectors from
// unit(), so the expected scores can be worked out by hand and no picture is analysed. The
// diagnosis test is the one that runs the fixture models, on the source files of its references.
// Ben is the one staff member, which lets the staff flag be told apart in a list.
class Inspection : public EngineCommands {
 protected:
  void SetUp() override {
    EngineCommands::SetUp();
    ana_ = subject(org_, "P1", "Ana");
    ben_ = subject(org_, "P2", "Ben", {{"is_staff", true}});
    cy_ = subject(org_, "P3", "Cy");
    const auto job_id = job(org_, "J1");
    // detection() attaches its row to the newest job photo, so one must exist before a test calls
    // it.
    exec(fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES ({}, '/p.jpg')", job_id));
  }
  // A JSON null for the match or the confidence is stored as SQL NULL, which stands for a
  // detection without a match.
  std::int64_t detection(const db::Blob& blob, Json matched, Json confidence) {
    pool_->write([&](db::Connection& c) {
      auto r = c.execute(
          "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
          "match_confidence) VALUES ((SELECT MAX(id) FROM job_photos), 0, 0, 0.1, 0.1, ?1, ?2, ?3)",
          {blob, matched.is_null() ? db::Value() : db::Value(matched.get<std::int64_t>()),
           confidence.is_null() ? db::Value() : db::Value(confidence.get<double>())});
      EXPECT_TRUE(r.ok());
    });
    return count("SELECT MAX(id) FROM face_detections");
  }
  // A null topK asks for the default length of the list.
  Json inspect(std::int64_t det, Json top_k = nullptr) {
    return ok("processing_inspect_detection", {{"detectionId", det}, {"topK", top_k}});
  }

  std::int64_t ana_ = 0, ben_ = 0, cy_ = 0;
};

TEST_F(Inspection, SubjectsAreRankedByTheirBestReference) {
  // Against the detection's unit(0) Ana's references score about 0.447, 0.894 and 0.894, Ben's
  // 0.707 and Cy's 0. Ana's best is neither her first nor her last row, so picking by position
  // would be noticed.
  reference(ana_, blob_of(unit(1, 0.5f)), nullptr);
  const auto ana_best = reference(ana_, blob_of(unit(1, 2.0f)), nullptr);
  reference(ana_, blob_of(unit(1, 2.0f)), nullptr);  // equal: the earlier one stays
  const auto ben_ref = reference(ben_, blob_of(unit(2, 1.0f)), nullptr);
  reference(cy_, blob_of(unit(3)), nullptr);
  // A reference whose subject row is gone.
  exec("PRAGMA foreign_keys = OFF");
  // With foreign keys on this insert would be refused. Switching them back on does not recheck
  // rows that are already stored, so the orphan stays.
  reference(777, blob_of(unit(0)), nullptr);
  exec("PRAGMA foreign_keys = ON");
  // The stored match is Ben with 0.42, though his reference scores 0.707 and he does not rank
  // first. The answer must therefore repeat the detection's own values instead of working them out
  // again.
  const auto det = detection(blob_of(unit(0)), ben_, 0.42);

  const Json r = inspect(det);
  EXPECT_EQ(r["detection_id"], det);
  EXPECT_EQ(r["original_match_subject_id"], ben_);
  EXPECT_EQ(r["original_match_score"], 0.42);
  const Json& c = r["candidates"];
  // Six references give four candidates, one per subject, in falling order of score.
  EXPECT_EQ(column(c, "subject_id"), (std::vector<Json>{777, ana_, ben_, cy_}));
  EXPECT_EQ(column(c, "rank"), (std::vector<Json>{1, 2, 3, 4}));
  EXPECT_EQ(c[1]["embedding_id"], ana_best);
  EXPECT_EQ(c[2]["embedding_id"], ben_ref);
  // The orphan is listed and ranked like the others, with placeholder texts and a staff flag of
  // false.
  EXPECT_EQ(column(c, "subject_display_name"), (std::vector<Json>{"(deleted)", "Ana", "Ben", "Cy"}));
  EXPECT_EQ(column(c, "subject_external_id"), (std::vector<Json>{"—", "P1", "P2", "P3"}));
  EXPECT_EQ(column(c, "is_staff"), (std::vector<Json>{false, false, true, false}));
  EXPECT_EQ(column(c, "is_original_match"), (std::vector<Json>{false, false, true, false}));
  EXPECT_FLOAT_EQ(c[0]["score"].get<float>(), 1.0f);
  // Cy's score of 0 still earns a place, so there is no lower limit on the score in this list.
  EXPECT_FLOAT_EQ(c[3]["score"].get<float>(), 0.0f);

  // Null and zero differ: null takes the default of ten, of which four exist here, while zero
  // gives an empty list. A number above the count of subjects returns what there is.
  const struct {
    const char* label;
    Json top_k;
    std::size_t listed;
  } cases[] = {{"none lists up to ten", nullptr, 4}, {"zero lists none", 0, 0}, {"two", 2, 2}, {"more", 50, 4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(inspect(det, k.top_k)["candidates"].size(), k.listed);
  }
  // Negative and fractional numbers are refused, with a message that names the argument.
  EXPECT_NE(fails("processing_inspect_detection", {{"detectionId", det}, {"topK", -1}}).find("topK"),
            std::string::npos);
  EXPECT_NE(fails("processing_inspect_detection", {{"detectionId", det}, {"topK", 1.5}}).find("topK"),
            std::string::npos);
}

TEST_F(Inspection, BrokenBlobsAndUnknownDetectionsAreRefused) {
  // No references exist yet, so the list is empty without an error. The same detection is
  // inspected again at the end, once a damaged reference is in place.
  const auto det = detection(blob_of(unit(0)), nullptr, nullptr);
  const Json r = inspect(det);
  EXPECT_TRUE(r["original_match_subject_id"].is_null());
  EXPECT_TRUE(r["original_match_score"].is_null());
  EXPECT_EQ(r["candidates"], Json::array());

  EXPECT_EQ(fails("processing_inspect_detection", {{"detectionId", 9999}}), "Query returned no rows");
  // An embedding is 512 floats of 4 bytes, which makes the expected 2048 bytes.
  const auto short_det = detection(db::Blob(12, 0), nullptr, nullptr);
  EXPECT_EQ(fails("processing_inspect_detection", {{"detectionId", short_det}}),
            "embedding BLOB is 12 bytes, expected 2048");
  reference(ana_, blob_of(unit(1)), nullptr);
  // 2044 bytes is one float short. Ana's sound reference does not save the call: a single damaged
  // one refuses the whole inspection, and the message names the row and its subject.
  const auto corrupt = reference(ben_, db::Blob(2044, 0), nullptr);
  EXPECT_EQ(fails("processing_inspect_detection", {{"detectionId", det}}),
            fmt::format("embedding {} for subject {} is corrupt: embedding BLOB is 2044 bytes, expected 2048", corrupt,
                        ben_));
}

// A suggestion from a jersey number alone is stored, by the detection run's
// own writer, without a face vector: the inspection answers its match and
// says that nothing can be scored, however many references there are.
TEST_F(Inspection, AJerseyOnlySuggestionIsAnsweredWithItsMatchAndNoFaceVector) {
  reference(ana_, blob_of(unit(1)), nullptr);
  reference(ben_, blob_of(unit(2)), nullptr);
  pool_->write([&](db::Connection& c) {
    const auto photo = c.query_row("SELECT MAX(id) FROM job_photos");
    ASSERT_TRUE(photo.ok() && *photo);
    const auto added =
        db::insert_ocr_only_detection(c, (*photo)->int_at(0).value_or(0), 0.1, 0.2, 0.3, 0.4, 0.9, ben_, "17");
    ASSERT_TRUE(added.ok()) << added.error().full();
  });
  const auto det = count("SELECT MAX(id) FROM face_detections");
  const Json r = inspect(det);
  EXPECT_EQ(r["detection_id"], det);
  EXPECT_EQ(r["original_match_subject_id"], ben_);
  // The score is null although a match is stored. A detection with no vector is answered in this
  // way, while one with a vector of the wrong length is refused.
  EXPECT_TRUE(r["original_match_score"].is_null());
  EXPECT_EQ(r["candidates"], Json::array());
  EXPECT_NE(r["note"].get<std::string>().find("No face vector is stored for this detection"), std::string::npos);
  // One with a face vector says nothing of the kind.
  EXPECT_TRUE(inspect(detection(blob_of(unit(1)), nullptr, nullptr))["note"].is_null());
}

TEST_F(Inspection, DiagnosisReanalysesEachReferenceSource) {
  const auto face = face_photo("face.jpg");
  // The six references are added in the order in which their statuses are expected below. An empty
  // path counts as missing like NULL, and the "alternate:" text is taken as a path to a file that
  // isn't there.
  const auto matched = reference(ana_, blob_of(face_embedding()), face);
  reference(ana_, blob_of(face_embedding()), nullptr);
  reference(ana_, blob_of(face_embedding()), "");
  reference(ana_, blob_of(face_embedding()), "alternate:detection_id=4");
  // The source file is a good one, so the error can come from the short blob alone.
  reference(ana_, db::Blob(2044, 0), face);
  reference(ana_, blob_of(face_embedding()), dark_photo("dark.jpg"));

  const Json r = ok("processing_diagnose_subject", {{"subjectId", ana_}});
  EXPECT_EQ(r["subject_id"], ana_);
  EXPECT_EQ(r["embedding_count"], 6);
  const Json& rows = r["rows"];
  EXPECT_EQ(rows[0]["embedding_id"], matched);
  EXPECT_EQ(column(rows, "status"),
            (std::vector<Json>{"matched", "missing_path", "missing_path", "file_missing", "error", "no_face"}));
  // The stored vector came from the same models and the same kind of picture, so the new one
  // matches it up to rounding.
  EXPECT_NEAR(rows[0]["self_match_score"].get<double>(), 1.0, 1e-5);
  EXPECT_EQ(rows[0]["redetect_quality"], 1.0);
  EXPECT_TRUE(rows[0]["error_message"].is_null());
  EXPECT_EQ(rows[1]["error_message"],
            "No source_image_path stored — this embedding was added without a file reference (legacy data?).");
  EXPECT_EQ(rows[3]["error_message"], "Source file no longer exists on disk.");
  EXPECT_EQ(rows[4]["error_message"], "stored embedding corrupt: embedding BLOB is 2044 bytes, expected 2048");
  EXPECT_EQ(rows[5]["error_message"], "AuraFace found no face in the source image this time.");
  EXPECT_TRUE(rows[5]["self_match_score"].is_null());
  // The average covers the rows that have a score, here just the first. Counting the other five as
  // zero would give about 0.17.
  EXPECT_NEAR(r["avg_self_match"].get<double>(), 1.0, 1e-5);

  // Without references the average is null, not 0, which would read as a very bad match.
  EXPECT_EQ(ok("processing_diagnose_subject", {{"subjectId", cy_}}),
            Json({{"subject_id", cy_}, {"embedding_count", 0}, {"avg_self_match", nullptr}, {"rows", Json::array()}}));
}

// No engine is registered for this suite, as it builds on OrgCommands directly.
class DiagnosisWithoutEngine : public OrgCommands {};

TEST_F(DiagnosisWithoutEngine, OnlyReferencesWithAFileNeedTheEngine) {
  const auto id = subject(org("Harbour"), "P1", "Ana");
  const auto path = (dir_.path() / "a.jpg").string();
  face::test::write_jpeg(path, face::test::square_photo(320, 240, {100, 60, 180, 140}));
  // The blobs have the full 2048 bytes, so the length check passes and the status depends on the
  // path: none, a file that is gone, and a file that exists. The first two are settled without the
  // engine; the third needs it and fails.
  exec(fmt::format(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path) VALUES ({0}, zeroblob(2048), NULL), "
      "({0}, zeroblob(2048), '{1}/gone.jpg'), ({0}, zeroblob(2048), '{1}/a.jpg')",
      id, dir_.path().string()));
  const Json r = ok("processing_diagnose_subject", {{"subjectId", id}});
  EXPECT_EQ(column(r["rows"], "status"), (std::vector<Json>{"missing_path", "file_missing", "error"}));
  EXPECT_EQ(r["rows"][2]["error_message"],
            "re-detect failed: Local engine unavailable — detection requires the on-device models");
  // No row got a score, so there is nothing to average.
  EXPECT_TRUE(r["avg_self_match"].is_null());
}

}  // namespace
}  // namespace tvl::commands::test
