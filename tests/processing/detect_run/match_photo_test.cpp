// Single-photo matching over a generated JPEG: the answer's keys and order,
// the recogniser model id of the references, the photo's tag sets, and the
// jersey-only candidates after the faces.
#include "processing/detect_run/match_photo.h"

#include <gtest/gtest.h>

#include "contract/processing/detect_run/records.h"
#include "processing/detect_run/analyze.h"
#include "processing/detect_run/run_fixture.h"

namespace tvl::detect_run_test {
namespace {

using tvl::processing::detect::match_photo;

// Returns the keys in the order the object iterates them, unsorted, so comparing with a list
// checks the order of the answer as well as its content.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Both subjects get the same embedding and both are in the requested ids. Only the model id of the
// reference differs, so a roster of one can come from nothing but the filter on that id.
TEST(MatchPhoto, AnswersKeysInOrderAndLoadsOnlyTheCurrentModel) {
  RunFixture f;
  f.subject(10);
  f.subject(11);
  const auto embedding = f.square_embedding();
  f.reference(10, embedding);
  f.reference(11, embedding, "adaface_ir101_ft_v2");
  const std::string path = f.photo("one.jpg");
  // This row is what turns already_tagged true for subject 10 in the answer below.
  f.exec("INSERT INTO photo_iptc_tags (file_path, tag_kind, subject_id, source) VALUES ('" + path +
         "', 'vorlink_subject', 10, 'user')");
  const std::vector<std::int64_t> ids = {10, 11};
  auto result = match_photo(f.state(), f.pool(), path, ids, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error().full();
  const Json j = tvl::processing::detect::to_json(*result);
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"file_path", "faces_detected", "faces_scored", "roster_size", "candidates"}));
  EXPECT_EQ(j["roster_size"], 1) << "the reference of another model id is not loaded";
  // Stops the test here when the count is off, since the lines below index the first candidate.
  ASSERT_EQ(j["candidates"].size(), 1u);
  const Json& c = j["candidates"][0];
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"face_index", "bbox_x", "bbox_y", "bbox_w", "bbox_h", "quality",
                                                  "ocr_number", "matched_subject_id", "match_confidence",
                                                  "match_source", "cascade_band", "already_tagged", "rejected"}));
  EXPECT_EQ(c["matched_subject_id"], 10);
  EXPECT_EQ(c["match_source"], "auto_approved");
  EXPECT_EQ(c["already_tagged"], true);
  EXPECT_EQ(c["rejected"], false);
  // A number that was not read is still present in the answer as null; the key list above would
  // fail if it were dropped.
  EXPECT_EQ(c["ocr_number"], nullptr);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM face_detections"), 0) << "nothing is written";
}

TEST(MatchPhoto, CasesOfScopeAndEngine) {
  struct Case {
    const char* label;
    bool engine;
    bool jersey;
    std::vector<std::int64_t> ids;
    std::string threshold;  // detection_quality_threshold
    std::string expect;     // error text, or the candidates' sources joined
  };
  // In the last case the threshold of 1.5 keeps the photo's one face from being scored, which
  // leaves the jersey number. Subjects 20 and 21 both wear 7, so each gives one "ocr_only"
  // candidate and neither is preferred.
  const std::vector<Case> cases = {
      {"no engine", false, false, {10}, "0.7", std::string(tvl::processing::detect::kMatchModelsLoading)},
      {"no subjects: the face is unmatched", true, false, {}, "0.7", "unmatched"},
      {"gated face, number worn by two", true, true, {20, 21}, "1.5", "ocr_only ocr_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFixture f({c.jersey}, c.engine);
    f.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('detection_quality_threshold', '" + c.threshold +
           "')");
    // Neither subject is given a reference, so a candidate naming one of them can come only from
    // the number.
    for (std::int64_t id : {20, 21}) f.subject(id, "'7'");
    auto result = match_photo(f.state(), f.pool(), f.photo("one.jpg"), c.ids, std::nullopt);
    if (!c.engine) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.expect);
      // A failed result holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().full();
    std::string sources;
    for (const auto& cand : result->candidates) sources += (sources.empty() ? "" : " ") + cand.match_source;
    EXPECT_EQ(sources, c.expect);
    // A face left out by the quality gate still counts as detected; only faces_scored falls.
    EXPECT_EQ(result->faces_detected, 1u);
    for (std::size_t i = 0; i < result->candidates.size(); ++i) {
      if (result->candidates[i].match_source == "ocr_only") {
        // Jersey-only candidates follow the scored faces in the list and take indices after the
        // last detected face, so they cannot collide with a real one. With one face detected and
        // none scored, i = 0 gives 1 and i = 1 gives 2.
        EXPECT_EQ(result->candidates[i].face_index, result->faces_detected + i - result->faces_scored);
        EXPECT_EQ(result->candidates[i].cascade_band, "jersey_only");
      }
    }
  }
}

// The roster holds only subject 10, but a better match elsewhere in the same organization must
// block the approval. At 0.45 subject 10 is approved alone, even with subject 30 at 0.90, because
// 30 belongs to organization 2. Once subject 20 of the same organization stands at 0.75, the
// approval falls away.
TEST(MatchPhoto, ALookAlikeOffTheGivenSubjectsIsNotApproved) {
  RunFixture f;
  const auto face = f.square_embedding();
  f.subject(10);
  f.subject(20, "NULL", false);
  f.subject(30, "NULL", false, 2);
  f.reference(10, at_cosine_to(face, 0.45f, 3));  // above the recogniser's sure bar
  f.reference(30, at_cosine_to(face, 0.90f, 7));
  const std::vector<std::int64_t> ids = {10};
  auto before = match_photo(f.state(), f.pool(), f.photo("one.jpg"), ids, std::nullopt);
  ASSERT_TRUE(before.ok()) << before.error().full();
  EXPECT_EQ(before->candidates.at(0).match_source, "auto_approved") << "another organization's people do not count";
  // The only change between the two calls, so the different answer is due to this reference; it
  // also shows that the second call sees references added after the first.
  f.reference(20, at_cosine_to(face, 0.75f, 5));
  auto after = match_photo(f.state(), f.pool(), f.photo("one.jpg"), ids, std::nullopt);
  ASSERT_TRUE(after.ok()) << after.error().full();
  EXPECT_EQ(after->candidates.at(0).match_source, "unmatched");
  // The nearest given subject is still reported when unmatched, so a reader must look at
  // match_source and not take the id alone as a match.
  EXPECT_EQ(after->candidates.at(0).matched_subject_id, 10);
}

}  // namespace
// What the decision reads of a face: its size in pixels, its score and
// sharpness, and its pose from the landmarks.
TEST(FaceEvidence, SizeAndPoseFromTheDetectorsOutput) {
  struct Case {
    const char* label;
    float nose_x;  // the eyes at x 100 and 140, y 100
    float yaw;
    bool poor;
  };
  // The expected yaw is the nose's offset from the midpoint of the eyes, divided by the distance
  // between them. The midpoint is 120 and the distance 40, so a nose at 126 gives 6 / 40 = 0.15
  // and one at 100 gives -20 / 40 = -0.5.
  const std::vector<Case> cases = {
      {"looking at the camera", 120, 0.0f, false},
      {"a little turned", 126, 0.15f, false},
      {"half profile", 140, 0.5f, true},
      {"turned the other way", 100, -0.5f, true},
  };
  for (const Case& c : cases) {
    tvl::face::local::pipeline::LocalFace face;
    face.x = 0.1;
    face.y = 0.1;
    face.w = 0.05;  // 100 px of 2000
    face.h = 0.08;  // 80 px of 1000
    face.score = 0.9;
    face.quality = 300.0;
    face.image_width = 2000;
    face.image_height = 1000;
    face.landmarks = {{{100, 100}, {140, 100}, {c.nose_x, 120}, {105, 140}, {135, 140}}};
    const auto e = tvl::processing::detect::face_evidence(face);
    EXPECT_TRUE(e.measured) << c.label;
    // The shorter side of the box counts: of 100 by 80 pixels, 80 is expected.
    EXPECT_NEAR(e.side_px, 80.0f, 1e-3) << c.label;
    EXPECT_NEAR(e.yaw, c.yaw, 1e-5) << c.label;
    // Size, score and sharpness are the same in each case, so the pose alone decides, and a turn
    // to either side counts alike.
    EXPECT_EQ(tvl::processing::detect::poor_face(e), c.poor) << c.label;
  }
  // Without the photo's size nothing was measured: no quality bar.
  EXPECT_FALSE(tvl::processing::detect::face_evidence({}).measured);
  EXPECT_FALSE(tvl::processing::detect::poor_face(tvl::processing::detect::face_evidence({})));
}

}  // namespace tvl::detect_run_test
