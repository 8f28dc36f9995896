// The matching settings readers on a real database: parsing without
// trimming, the trimmed and bounded noise floor, the clamped size gate, the
// admission gates and the detection run's switches.
#include "db/match_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/settings.h"
#include "processing/detect/admission.h"
#include "processing/detect/db_fixture.h"

using tvl::db::Connection;

namespace {

// Settings are stored as raw text in a real database and read back through the readers, so the
// expected values show how each treats missing, padded or out-of-range text. This helper replaces
// a row, or deletes it when given no value, which keeps a missing setting distinct from an empty
// one. Its assertions leave only the helper, so the calling test goes on after a failed write. The
// admission test first passes its settings by hand, then reads them from the database.
void put(Connection& conn, const std::string& key, std::optional<std::string> value) {
  if (!value) {
    ASSERT_TRUE(conn.execute("DELETE FROM settings WHERE key = ?1", {key}).ok());
    return;
  }
  ASSERT_TRUE(tvl::db::upsert_setting(conn, key, *value).ok());
}

}  // namespace

TEST(MatchSettings, ReadersParseByTheirRules) {
  struct Case {
    const char* label;
    const char* key;
    std::optional<std::string> value;
    float (*reader)(Connection&);
    float want;
  };
  // Padding tells two parsers apart: " 0.5" is no number to the quality reader, which gives its
  // default 0.7, while the noise floor trims " 0.25 " to 0.25. Out-of-range values differ too: a
  // size of 2 is clamped to 1.0, but a floor of 1.5 is dropped for the default 0.3.
  const std::vector<Case> cases = {
      {"quality padded", "detection_quality_threshold", " 0.5", tvl::db::read_detection_quality_threshold, 0.7f},
      {"quality plain", "detection_quality_threshold", "0.5", tvl::db::read_detection_quality_threshold, 0.5f},
      {"quality missing", "detection_quality_threshold", std::nullopt, tvl::db::read_detection_quality_threshold, 0.7f},
      {"focus missing", "focus_score_threshold", std::nullopt, tvl::db::read_focus_score_threshold, 0.0f},
      {"focus set", "focus_score_threshold", "12.5", tvl::db::read_focus_score_threshold, 12.5f},
      {"size clamped", "min_bbox_pct_of_largest", "2", tvl::db::read_min_bbox_pct_of_largest, 1.0f},
      {"size negative", "min_bbox_pct_of_largest", "-1", tvl::db::read_min_bbox_pct_of_largest, 0.0f},
      {"size seeded", "min_bbox_pct_of_largest", "0.6", tvl::db::read_min_bbox_pct_of_largest, 0.6f},
      {"floor above 1", "candidate_noise_floor", "1.5", tvl::db::read_candidate_noise_floor, 0.3f},
      {"floor not a number", "candidate_noise_floor", "abc", tvl::db::read_candidate_noise_floor, 0.3f},
      {"floor trimmed", "candidate_noise_floor", " 0.25 ", tvl::db::read_candidate_noise_floor, 0.25f},
      {"floor missing", "candidate_noise_floor", std::nullopt, tvl::db::read_candidate_noise_floor, 0.3f},
  };
  tvl::detect_test::MatchDb db;
  // One database serves the whole table, so a row stays until a later case with the same key
  // replaces or deletes it.
  for (const Case& c : cases) {
    put(db.conn(), c.key, c.value);
    EXPECT_FLOAT_EQ(c.reader(db.conn()), c.want) << c.label;
  }
  // Every reader falls back to its default when the table cannot be read.
  db.exec("DROP TABLE settings");
  EXPECT_FLOAT_EQ(tvl::db::read_detection_quality_threshold(db.conn()), 0.7f);
  EXPECT_FLOAT_EQ(tvl::db::read_candidate_noise_floor(db.conn()), 0.3f);
  // The defaults point opposite ways: without the table, the references switch reads as on and the
  // jersey boost as off.
  EXPECT_TRUE(tvl::db::read_references_v2_enabled(db.conn()));
  EXPECT_FALSE(tvl::db::read_detect_job_switches(db.conn()).jersey_boost);
}

TEST(MatchSettings, DisableSwitchesReallyTurnTheFeaturesOff) {
  struct Case {
    std::optional<std::string> value;
    bool feature_on;
  };
  // The stored value says whether to disable, so the expected feature state is its opposite. A
  // missing row disables, case is ignored in "TRUE", and padding is not trimmed: " 1" does not
  // match and leaves the feature on.
  const std::vector<Case> cases = {{std::nullopt, false}, {"1", false},    {"TRUE", false}, {"True", false},
                                   {"0", true},           {"false", true}, {" 1", true},    {"true ", true}};
  tvl::detect_test::MatchDb db;
  for (const Case& c : cases) {
    for (const char* key : {"disable_jersey_ocr_boost_for_jobs", "disable_team_color_boost_for_jobs",
                            "disable_color_region_model_for_jobs"}) {
      put(db.conn(), key, c.value);
    }
    const auto s = tvl::db::read_detect_job_switches(db.conn());
    const std::string label = c.value.value_or("<missing>");
    EXPECT_EQ(s.jersey_boost, c.feature_on) << label;
    EXPECT_EQ(s.color_sampling, c.feature_on) << label;
    EXPECT_EQ(s.color_region_model, c.feature_on) << label;
  }
  for (const char* off : {"0", "off", "false"}) {
    put(db.conn(), "references_v2_enabled", std::string(off));
    EXPECT_FALSE(tvl::db::read_references_v2_enabled(db.conn())) << off;
  }
  // Unlike the disable switches, this one heeds case: "OFF" is not taken as "off", so the feature
  // stays on.
  put(db.conn(), "references_v2_enabled", std::string("OFF"));
  EXPECT_TRUE(tvl::db::read_references_v2_enabled(db.conn()));
}

TEST(AdmissionGates, ScoreFocusAndSizeByTable) {
  using tvl::processing::detect::AdmissionSettings;
  using tvl::processing::detect::FaceForAdmission;
  const std::vector<FaceForAdmission> faces = {
      {0.9f, 50.0f, 0.2f, 0.2f},         // the largest: area 0.04
      {0.6f, 50.0f, 0.2f, 0.2f},         // low detector score
      {0.9f, 5.0f, 0.2f, 0.2f},          // blurred
      {0.9f, std::nullopt, 0.1f, 0.1f},  // no sharpness, a quarter of the largest
  };
  struct Case {
    const char* label;
    AdmissionSettings settings;
    std::vector<std::size_t> want;
  };
  // The expected lists hold indexes into faces. Face 3 covers 0.01 against the largest 0.04, a
  // ratio of 0.25, so it fails a size gate of 0.5 and passes one of 0.2. It passes the focus gate
  // of 10 because a missing sharpness is not held against it, while face 2 with 5 fails.
  const std::vector<Case> cases = {
      {"score only", {0.7f, 0.0f, 0.0f}, {0, 2, 3}},       {"focus gate", {0.7f, 10.0f, 0.0f}, {0, 3}},
      {"size gate", {0.7f, 0.0f, 0.5f}, {0, 2}},           {"size gate at a fifth", {0.7f, 0.0f, 0.2f}, {0, 2, 3}},
      {"only the largest", {0.5f, 0.0f, 1.0f}, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(tvl::processing::detect::admitted_faces(faces, c.settings), c.want) << c.label;

  tvl::detect_test::MatchDb db;
  put(db.conn(), "min_bbox_pct_of_largest", std::string("2"));
  put(db.conn(), "detection_quality_threshold", std::string("0.8"));
  const auto read = tvl::processing::detect::read_admission_settings(db.conn());
  EXPECT_FLOAT_EQ(read.detection_quality, 0.8f);
  EXPECT_FLOAT_EQ(read.min_bbox_of_largest, 1.0f);
}
