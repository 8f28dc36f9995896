// The face focus write-along and the flagging rule on a real database.
#include "db/focus_store.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/migrations.h"
#include "support/harness.h"

namespace tvl::db {
namespace {

// Each case starts from a freshly migrated database with one photo row, stores a face score under
// the thresholds read from the sensitivity setting, and checks the resulting blur status. The file
// time must be written and the frame score left alone, whatever happens to the status.
TEST(FocusStore, FaceScoresAreFlaggedBySensitivity) {
  struct Case {
    const char* label;
    std::string sensitivity;  // empty: no row
    std::string before;       // blur_status before, SQL
    std::optional<float> score;
    std::uint32_t count;
    std::string after;
  };
  // A score of 9 is soft and 10 is not, so the lenient comparison is strictly below 10. The 15
  // under "Strict" would be soft at the moderate level, where even 19 is, so NULL shows the
  // fallback.
  const std::vector<Case> cases = {
      {"lenient by default, soft face", "", "NULL", 9.0f, 1, "soft"},
      {"equal to the threshold is not soft", "", "NULL", 10.0f, 1, "NULL"},
      {"moderate", "moderate", "NULL", 19.0f, 2, "soft"},
      {"off never flags", "off", "'soft'", 1.0f, 1, "NULL"},
      {"no counted face is never soft", "strict", "NULL", 1.0f, 0, "NULL"},
      {"the user's choice stays", "strict", "'kept'", 1.0f, 1, "kept"},
      {"unknown tier reads as lenient", "Strict", "NULL", 15.0f, 1, "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tvl::test::TempDir dir;
    Connection conn = test::open_at_version(dir.path() / "t.db", static_cast<int>(migrations().size()));
    // Clearing the key first makes the case without a row real and keeps the insert below from
    // meeting an existing one.
    test::exec(conn, "DELETE FROM settings WHERE key = 'blur_sensitivity'");
    if (!c.sensitivity.empty()) {
      test::exec(conn, "INSERT INTO settings (key, value) VALUES ('blur_sensitivity', '" + c.sensitivity + "')");
    }
    test::exec(
        conn, "INSERT INTO photo_focus (file_path, frame_score, blur_status) VALUES ('/p.jpg', 500, " + c.before + ")");
    ASSERT_TRUE(store_face_score(conn, "/p.jpg", c.score, c.count, 1234, sensitivity_thresholds(conn)).ok());
    EXPECT_EQ(test::text_of(conn, "SELECT COALESCE(blur_status, 'NULL') FROM photo_focus"), c.after);
    EXPECT_EQ(test::int_of(conn, "SELECT face_mtime_ms FROM photo_focus"), 1234);
    EXPECT_EQ(test::int_of(conn, "SELECT CAST(frame_score AS INTEGER) FROM photo_focus"), 500)
        << "the frame score stays";
  }
}

}  // namespace
}  // namespace tvl::db
