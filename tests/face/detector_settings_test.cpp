// The detector settings reconcile on a real, fully migrated database.
#include "face/detector_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db_test_util.h"
#include "db/migrations.h"
#include "support/harness.h"

namespace {

using namespace tvl::db;
using namespace tvl::db::test;
using tvl::face::DetectorKind;

// A value that is not text gives nullopt, which lets a case expect that no detector is recorded.
std::optional<std::string> setting(Connection& c, const std::string& key) {
  Value v = scalar(c, "SELECT value FROM settings WHERE key = ?1", {key});
  return v.as_text() ? std::optional<std::string>(*v.as_text()) : std::nullopt;
}

// Writes the setting whether or not the key exists, and deletes the row for nullopt. It returns
// void because ASSERT_TRUE needs that; a failure leaves this helper, not the calling test.
void put(Connection& c, const std::string& key, const std::optional<std::string>& value) {
  if (value) {
    ASSERT_TRUE(c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                          "excluded.value",
                          {key, *value})
                    .ok());
  } else {
    ASSERT_TRUE(c.execute("DELETE FROM settings WHERE key = ?1", {key}).ok());
  }
}

// The two nullopt inputs differ: for `applied` the row is deleted, for `threshold` the migrated
// value stays. A non-empty `want_log` also means that the focus scores must be marked for rescan.
struct Case {
  const char* label;
  std::optional<std::string> applied;    // face_detector_applied before
  std::optional<std::string> threshold;  // detection_quality_threshold before (nullopt: as migrated)
  DetectorKind engine;
  std::optional<std::string> want_applied;
  std::string want_threshold;
  std::string want_log;  // empty: nothing logged
};

TEST(DetectorSettings, ReconcilesThresholdFocusScoresAndRecordedDetector) {
  const std::vector<Case> cases = {
      {"fresh database, own detector", std::nullopt, std::nullopt, DetectorKind::Own, "tvl_face_det_v1", "0.50",
       "face detector scrfd -> tvl_face_det_v1: detection_quality_threshold 0.70 -> 0.50, 10 face focus score(s) "
       "marked for rescan"},
      {"fresh database, SCRFD", std::nullopt, std::nullopt, DetectorKind::Scrfd, std::nullopt, "0.70", ""},
      {"blank-padded own name, own detector", " tvl_face_det_v1 ", "0.55", DetectorKind::Own, " tvl_face_det_v1 ",
       "0.55", ""},
      {"0.8 to SCRFD is capped", "tvl_face_det_v1", "0.8", DetectorKind::Scrfd, "scrfd", "0.95",
       "face detector tvl_face_det_v1 -> scrfd: detection_quality_threshold 0.80 -> 0.95, 10 face focus score(s) "
       "marked for rescan"},
      {"0.7 to SCRFD", "tvl_face_det_v1", "0.7", DetectorKind::Scrfd, "scrfd", "0.90",
       "detection_quality_threshold 0.70 -> 0.90"},
      {"unparsable to own falls back to 0.7", "scrfd", "high", DetectorKind::Own, "tvl_face_det_v1", "0.50",
       "detection_quality_threshold 0.70 -> 0.50"},
      {"0.6 to own is floored", "something else", "0.6", DetectorKind::Own, "tvl_face_det_v1", "0.50",
       "face detector scrfd -> tvl_face_det_v1"},
      {"0.95 to own", "scrfd", "0.95", DetectorKind::Own, "tvl_face_det_v1", "0.75",
       "detection_quality_threshold 0.95 -> 0.75"},
  };
  auto& log = LogCapture::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    // A new database at the newest schema for each case keeps settings and focus rows of one case
    // out of the next.
    Connection conn = open_at_version(dir.path() / "t.db", static_cast<int>(migrations().size()));
    put(conn, "face_detector_applied", c.applied);
    if (c.threshold) put(conn, "detection_quality_threshold", c.threshold);
    for (int i = 0; i < 13; ++i) {
      // Ten rows carry a time and three are already NULL. The log must count the ten that change,
      // while the table holds 3 NULL rows without a change of detector and 13 after one.
      const Value mtime = i < 10 ? Value(std::int64_t{1000 + i}) : Value();
      ASSERT_TRUE(conn.execute("INSERT INTO photo_focus (file_path, face_mtime_ms) VALUES (?1, ?2)",
                               {"/p/" + std::to_string(i), mtime})
                      .ok());
    }
    // Marked after the setup, so that what is searched below was logged from the reconcile call
    // onwards.
    const auto mark = log.mark();
    auto st = tvl::face::reconcile_detector_settings(conn, c.engine);
    ASSERT_TRUE(st.ok()) << st.error().full();
    EXPECT_EQ(setting(conn, "face_detector_applied"), c.want_applied);
    EXPECT_EQ(setting(conn, "detection_quality_threshold"), c.want_threshold);
    const std::string logged = log.since(mark);
    const auto rescanned = int_of(conn, "SELECT COUNT(*) FROM photo_focus WHERE face_mtime_ms IS NULL");
    // Without a change of detector the ten times must survive, as clearing them would cause a
    // needless rescan.
    if (c.want_log.empty()) {
      EXPECT_EQ(logged.find("face detector"), std::string::npos) << logged;
      EXPECT_EQ(rescanned, 3);
    } else {
      EXPECT_NE(logged.find(c.want_log), std::string::npos) << logged;
      EXPECT_EQ(rescanned, 13);
    }
  }
}

// Moving from scrfd to the own detector would record the new name and lower 0.70 to 0.50. Without
// the photo_focus table the focus step fails, and both settings must keep their old values;
// otherwise a later run would see the change as done although no score was marked.
TEST(DetectorSettings, FailedStepRollsEverythingBack) {
  tvl::test::TempDir dir;
  Connection conn = open_at_version(dir.path() / "t.db", static_cast<int>(migrations().size()));
  put(conn, "face_detector_applied", std::string("scrfd"));
  exec(conn, "DROP TABLE photo_focus");
  auto st = tvl::face::reconcile_detector_settings(conn, DetectorKind::Own);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().full().find("photo_focus"), std::string::npos) << st.error().full();
  EXPECT_EQ(setting(conn, "face_detector_applied"), "scrfd");
  EXPECT_EQ(setting(conn, "detection_quality_threshold"), "0.70");
  // The failed call must also close its transaction, or later writes on this connection would join
  // it.
  EXPECT_FALSE(conn.in_transaction());
}

}  // namespace
