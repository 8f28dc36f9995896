// The calibration flags and report through the real dispatcher on a real
// database: the background filter and its clamps, how matches count against
// the person names of their photo, the photo and face flags, and the
// counts of a cloud engine's rows.
#include <gtest/gtest.h>

#include <string>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

class Calibration : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    const auto org_id = org("Harbour");
    ana_ = subject(org_id, "P1", "Ana");
    ben_ = subject(org_id, "P2", "Ben");
    job_ = job(org_id, "J1");
  }

  std::int64_t photo(const std::string& name) { return job_photo(job_, "/shoot/" + name); }
  // A face of `side` × `side`; `subject` 0 is unmatched, `sim` "NULL" none.
  std::int64_t face(std::int64_t photo_id, double side, std::int64_t subject, const std::string& sim,
                    const std::string& engine = "auraface") {
    exec(fmt::format(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
        "adaface_top_similarity, engine) VALUES ({}, 0.1, 0.1, {}, {}, x'00', {}, {}, '{}')",
        photo_id, side, side, subject == 0 ? "NULL" : std::to_string(subject), sim, engine));
    return count("SELECT MAX(id) FROM face_detections");
  }
  void name(std::int64_t photo_id, const std::string& text, std::int64_t resolved) {
    exec(fmt::format("INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES ({}, '{}', {})",
                     photo_id, text, resolved == 0 ? "NULL" : std::to_string(resolved)));
  }
  Json report(Json fraction = nullptr) {
    Json args = {{"jobId", job_}};
    if (!fraction.is_null()) args["minBboxPctOfLargest"] = fraction;
    return ok("processing_calibration_report", args);
  }
  // "detections/tp/fp" of one band.
  static std::string band(const Json& r, std::size_t i) {
    const Json& b = r["bands"][i];
    return fmt::format("{}/{}/{}", b["detections"].get<std::int64_t>(), b["tp"].get<std::int64_t>(),
                       b["fp"].get<std::int64_t>());
  }

  std::int64_t ana_ = 0, ben_ = 0, job_ = 0;
};

TEST_F(Calibration, AnEmptyJobAnswersZerosAndTheSevenBandsInOrder) {
  const Json r = report();
  EXPECT_EQ(r["job_id"], job_);
  EXPECT_EQ(r["photos"], 0);
  EXPECT_EQ(r["aws_present"], false);
  std::vector<std::string> labels;
  for (const auto& b : r["bands"]) {
    labels.push_back(b["band"].get<std::string>());
    EXPECT_EQ(b["detections"], 0);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"0.60+", "0.50-0.59", "0.40-0.49 auto", "0.30-0.39 border", "0.20-0.29",
                                              "< 0.20", "null"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "job_id");
  EXPECT_EQ(keys.back(), "aws_false_positives_no_iptc");
  EXPECT_EQ(keys.size(), 18u);
  // A job id that names no job is no error either.
  EXPECT_EQ(ok("processing_calibration_report", {{"jobId", 999}})["photos"], 0);
}

TEST_F(Calibration, TheBackgroundFilterKeepsFacesNearTheLargestOne) {
  const auto p = photo("a.jpg");
  face(p, 0.2, 0, "0.7");   // area 0.04, the largest
  face(p, 0.09, 0, "0.7");  // 0.0081 < 0.3 × 0.04
  face(p, 0.12, 0, "0.7");  // 0.0144 ≥ 0.012
  // A photo whose largest face is excluded: the largest is taken among the rest.
  const auto q = photo("b.jpg");
  exec(fmt::format("UPDATE face_detections SET excluded_from_calibration = 1 WHERE id = {}", face(q, 0.5, 0, "0.7")));
  face(q, 0.01, 0, "0.7");
  const struct {
    const char* label;
    Json fraction;
    std::int64_t total;
  } cases[] = {
      {"none keeps every face", nullptr, 5},          {"0.3 drops the small face", 0.3, 4},
      {"1.5 is held to 1: only the largest", 1.5, 3}, {"-0.2 is held to 0: no filter", -0.2, 5},
      {"an integer is a number too", 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Json r = report(c.fraction);
    EXPECT_EQ(r["detections_total"], c.total);
    // The band count leaves out the excluded face; the exclusion count is unfiltered.
    EXPECT_EQ(r["bands"][0]["detections"], c.total - 1);
    EXPECT_EQ(r["detections_excluded"], 1);
  }
  EXPECT_NE(fails("processing_calibration_report", {{"jobId", job_}, {"minBboxPctOfLargest", "0.3"}}), "");
}

TEST_F(Calibration, MatchesCountAgainstThePhotosPersonNames) {
  const auto named = photo("named.jpg");
  name(named, "Ana", ana_);
  face(named, 0.2, ana_, "0.65");  // true positive
  face(named, 0.2, ben_, "0.45");  // false positive, and a missed name
  face(named, 0.2, 0, "NULL");     // missed name
  const auto unresolved = photo("unresolved.jpg");
  name(unresolved, "Somebody", 0);
  face(unresolved, 0.2, 0, "0.25");     // no resolved name: not missed
  face(unresolved, 0.2, ana_, "0.35");  // ground truth without Ana: false positive
  const auto bare = photo("bare.jpg");
  face(bare, 0.2, ben_, "0.55");  // a match on a photo without names
  const auto cased = photo("cased.jpg");
  name(cased, "ana", 0);
  face(cased, 0.2, ana_, "0.15");  // "ana" is not "Ana"

  Json r = report();
  EXPECT_EQ(r["photos"], 4);
  EXPECT_EQ(r["photos_with_iptc"], 3);
  EXPECT_EQ(r["detections_total"], 7);
  EXPECT_EQ(band(r, 0), "1/1/0");
  EXPECT_EQ(band(r, 1), "1/0/0");
  EXPECT_EQ(band(r, 2), "1/0/1");
  EXPECT_EQ(band(r, 3), "1/0/1");
  EXPECT_EQ(band(r, 4), "1/0/0");
  EXPECT_EQ(band(r, 5), "1/0/1");
  EXPECT_EQ(band(r, 6), "1/0/0");
  EXPECT_EQ(r["false_negatives"], 2);
  EXPECT_EQ(r["false_positives_no_iptc"], 1);

  // The photo flag takes the photo's faces out of the figures, not out of the totals.
  EXPECT_TRUE(ok("processing_set_photo_excluded_from_calibration", {{"photoId", named}, {"flag", true}}).is_null());
  r = report();
  EXPECT_EQ(r["detections_total"], 7);
  EXPECT_EQ(band(r, 0), "1/0/0");
  EXPECT_EQ(band(r, 2), "1/0/0");
  EXPECT_EQ(r["false_negatives"], 0);
  EXPECT_EQ(r["photo_excluded_count"], 1);
  ok("processing_set_photo_excluded_from_calibration", {{"photoId", named}, {"flag", false}});
  EXPECT_EQ(report()["false_negatives"], 2);
}

TEST_F(Calibration, FlagCommandsWriteOneColumnAndTakeOnlyBooleans) {
  const auto p = photo("a.jpg");
  const auto d = face(p, 0.2, 0, "0.5");
  ok("processing_set_ocr_miss_flag", {{"detectionId", d}, {"flag", true}});
  ok("processing_set_photo_ocr_miss_flag", {{"photoId", p}, {"flag", true}});
  ok("processing_set_excluded_from_calibration", {{"detectionId", d}, {"flag", true}});
  EXPECT_EQ(count(fmt::format("SELECT ocr_miss_visible_jersey + 2 * excluded_from_calibration FROM face_detections "
                              "WHERE id = {}",
                              d)),
            3);
  const Json r = report();
  EXPECT_EQ(r["ocr_miss_count"], 1);
  EXPECT_EQ(r["photo_ocr_miss_count"], 1);
  EXPECT_EQ(r["detections_excluded"], 1);
  // An id that names no row changes nothing and is no error.
  EXPECT_TRUE(ok("processing_set_excluded_from_calibration", {{"detectionId", 9999}, {"flag", true}}).is_null());
  EXPECT_NE(fails("processing_set_ocr_miss_flag", {{"detectionId", d}, {"flag", 1}}).find("flag"), std::string::npos);
  EXPECT_NE(fails("processing_set_photo_ocr_miss_flag", {{"flag", true}}).find("photoId"), std::string::npos);
}

TEST_F(Calibration, CloudEngineRowsAreCountedApart) {
  const auto p = photo("a.jpg");
  name(p, "Ana", ana_);
  face(p, 0.2, ana_, "0.7");           // the largest on-device face
  face(p, 0.2, ana_, "NULL", "aws");   // tp
  face(p, 0.05, ben_, "NULL", "aws");  // fp and missed; dropped by a filter of 0.3
  const Json all = report();
  EXPECT_EQ(all["aws_present"], true);
  EXPECT_EQ(all["detections_total"], 1);
  EXPECT_EQ(all["aws_detections_total"], 2);
  EXPECT_EQ(all["aws_tp"], 1);
  EXPECT_EQ(all["aws_fp"], 1);
  EXPECT_EQ(all["aws_false_negatives"], 1);
  const Json filtered = report(0.3);
  EXPECT_EQ(filtered["aws_detections_total"], 1);
  EXPECT_EQ(filtered["aws_fp"], 0);
}

}  // namespace
}  // namespace tvl::commands::test
