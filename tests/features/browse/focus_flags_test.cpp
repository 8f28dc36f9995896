// The flagging rule, the stale check and the review statuses of photo_focus
// on a real database file.
#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "db/focus_store.h"
#include "db/migrations.h"
#include "features/browse/frame_focus_store.h"
#include "support/harness.h"

namespace tvl::db {
namespace {

class FocusFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    // The migration count serves as the version, which asks for the newest schema.
    conn_.emplace(test::open_at_version(dir_.path() / "t.db", static_cast<int>(migrations().size())));
  }
  Connection& c() { return *conn_; }
  std::string status(const std::string& path) {
    // SQL NULL becomes the text 'NULL', so that a missing flag can be compared as a string.
    return test::text_of(c(), "SELECT COALESCE(blur_status, 'NULL') FROM photo_focus WHERE file_path = ?1", {path});
  }
  // Declared before the connection and so destroyed after it: the database is closed before its
  // folder object goes.
  tvl::test::TempDir dir_;
  std::optional<Connection> conn_;
};

// As the cases pin it down, a frame score strictly below the frame threshold gives 'flagged'
// unless confidence is low. Failing that, a counted face scoring below the face threshold gives
// 'soft', and otherwise the column is NULL. With thresholds 75 and 10, a frame at 10 with a face
// at 5 meets both tests and ends as 'flagged'.
TEST_F(FocusFlags, RuleDecidesBetweenFlaggedSoftAndNothing) {
  struct Case {
    const char* label;
    double frame;
    int low_confidence;
    std::optional<int> face_count;
    std::optional<double> face_score;
    BlurThresholds thresholds;
    const char* want;
  };
  const BlurThresholds lenient{75.0f, 10.0f};
  const std::vector<Case> cases = {
      {"just under the frame threshold flags", 74.99, 0, {}, {}, lenient, "flagged"},
      {"equal to the threshold does not", 75.0, 0, {}, {}, lenient, "NULL"},
      {"low confidence never flags", 0.0, 1, {}, {}, lenient, "NULL"},
      {"low confidence can still be soft", 0.0, 1, 1, 5.0, lenient, "soft"},
      {"flagged wins over soft", 10.0, 0, 2, 5.0, lenient, "flagged"},
      {"sharp frame, soft face", 500.0, 0, 2, 5.0, lenient, "soft"},
      {"no counted face is never soft", 500.0, 0, 0, 5.0, lenient, "NULL"},
      {"off clears every flag", 1.0, 0, 1, 1.0, BlurThresholds{}, "NULL"},
      {"strict flags 200", 200.0, 0, {}, {}, BlurThresholds{300.0f, 30.0f}, "flagged"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    test::exec(c(), "DELETE FROM photo_focus");
    // The row starts out 'flagged', so a case that wants NULL or 'soft' proves that the rule
    // replaces an old flag and does not merely leave the row alone.
    ASSERT_TRUE(c().execute("INSERT INTO photo_focus (file_path, frame_score, low_confidence, face_count, face_score, "
                            "blur_status) VALUES ('/a.jpg', ?1, ?2, ?3, ?4, 'flagged')",
                            {k.frame, k.low_confidence, k.face_count, k.face_score})
                    .ok());
    const std::vector<std::string> paths = {"/a.jpg"};
    ASSERT_TRUE(apply_blur_flags(c(), paths, k.thresholds).ok());
    EXPECT_EQ(status("/a.jpg"), k.want);
  }
}

TEST_F(FocusFlags, ChunksCoverEveryPathAndCreateNoRows) {
  std::vector<std::string> paths;
  // 1001 paths make chunks of 500, 500 and 1, so a loop that dropped a partial last chunk would
  // leave one row unflagged.
  for (int i = 0; i < 1001; ++i) paths.push_back("/f/" + std::to_string(i) + ".jpg");
  // One transaction around the 1000 inserts avoids a commit for each row.
  auto tx = c().begin();
  ASSERT_TRUE(tx.ok());
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(c().execute("INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 1)", {paths[i]}).ok());
  }
  ASSERT_TRUE(tx->commit().ok());
  // The last path (alone in the third chunk) has a row only now.
  ASSERT_TRUE(c().execute("INSERT INTO photo_focus (file_path, frame_score) VALUES (?1, 1)", {paths[1000]}).ok());
  ASSERT_TRUE(apply_blur_flags(c(), paths, {75.0f, 10.0f}).ok());
  EXPECT_EQ(test::int_of(c(), "SELECT COUNT(*) FROM photo_focus WHERE blur_status = 'flagged'"), 1001);
  const std::vector<std::string> missing = {"/nowhere.jpg"};
  ASSERT_TRUE(apply_blur_flags(c(), missing, {75.0f, 10.0f}).ok());
  EXPECT_EQ(test::int_of(c(), "SELECT COUNT(*) FROM photo_focus"), 1001) << "the rule never creates rows";
  // An empty path list is a valid call and succeeds.
  EXPECT_TRUE(apply_blur_flags(c(), {}, {75.0f, 10.0f}).ok());
}

// scored_mtime() answers whether scoring is needed, not a time. For Frame it is false only when
// frame_score is set and scored_mtime_ms equals the time passed in: with 77 given, a stored 76
// means score again. For Face the time in face_mtime_ms counts, and a face count of 0 is still a
// finished scan.
TEST_F(FocusFlags, StaleCheckLooksOnlyAtItsOwnScore) {
  struct Case {
    const char* label;
    const char* insert;  // empty: no row
    ScoredStamp stamp;
    bool needed;
  };
  const std::vector<Case> cases = {
      {"no row", "", ScoredStamp::Frame, true},
      {"no stored time", "INSERT INTO photo_focus (file_path, frame_score) VALUES ('/p.jpg', 3)", ScoredStamp::Frame,
       true},
      {"current frame score",
       "INSERT INTO photo_focus (file_path, frame_score, scored_mtime_ms) VALUES ('/p.jpg', 3, 77)", ScoredStamp::Frame,
       false},
      {"changed file", "INSERT INTO photo_focus (file_path, frame_score, scored_mtime_ms) VALUES ('/p.jpg', 3, 76)",
       ScoredStamp::Frame, true},
      {"time without a frame score", "INSERT INTO photo_focus (file_path, scored_mtime_ms) VALUES ('/p.jpg', 77)",
       ScoredStamp::Frame, true},
      {"the frame time says nothing of faces",
       "INSERT INTO photo_focus (file_path, frame_score, scored_mtime_ms) VALUES ('/p.jpg', 3, 77)", ScoredStamp::Face,
       true},
      {"current face scan without a face",
       "INSERT INTO photo_focus (file_path, face_count, face_mtime_ms) VALUES ('/p.jpg', 0, 77)", ScoredStamp::Face,
       false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    test::exec(c(), "DELETE FROM photo_focus");
    // An empty insert text leaves the table without a row for the path.
    if (*k.insert) test::exec(c(), k.insert);
    auto needed = scored_mtime(c(), "/p.jpg", 77, k.stamp);
    ASSERT_TRUE(needed.ok());
    EXPECT_EQ(*needed, k.needed);
  }
}

// A status set by hand must outlive each automatic writer used here: storing a frame score,
// storing a face score and reflagging all rows. Clearing it hands the row back to the rule.
TEST_F(FocusFlags, ReviewDecisionsSurviveRescoringAndTierChanges) {
  const std::vector<std::string> paths = {"/k.jpg", "/h.jpg", "/gone.jpg"};
  // Against a threshold of 75, the score 10 is flagged and 500 is not; '/gone.jpg' has no row from
  // start to end.
  test::exec(c(), "INSERT INTO photo_focus (file_path, frame_score) VALUES ('/k.jpg', 10), ('/h.jpg', 500)");
  ASSERT_TRUE(apply_blur_flags(c(), paths, {75.0f, 10.0f}).ok());
  ASSERT_EQ(status("/k.jpg"), "flagged");
  const std::vector<std::string> kept = {"/k.jpg", "/gone.jpg"};
  auto changed = set_manual_status(c(), kept, "kept");
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 1) << "a file without a row gets none";
  ASSERT_TRUE(set_manual_status(c(), std::vector<std::string>{"/h.jpg"}, "hidden").ok());
  // Score 1 is far below the threshold of 300, so the rule would write 'flagged' here if it did
  // not leave 'kept' alone.
  ASSERT_TRUE(frame_focus::store_frame_score(c(), "/k.jpg", {1.0f, 512, 512, false}, 5, {300.0f, 30.0f}).ok());
  ASSERT_TRUE(store_face_score(c(), "/k.jpg", 1.0f, 1, 5, {300.0f, 30.0f}).ok());
  // Default thresholds turn the rule off, so an automatic flag would be cleared and counted here;
  // both rows carry a manual status, hence 0.
  auto reflagged = reflag_all(c(), {});
  ASSERT_TRUE(reflagged.ok());
  EXPECT_EQ(*reflagged, 0) << "only rows whose flag the rule owns";
  EXPECT_EQ(status("/k.jpg"), "kept");
  EXPECT_EQ(status("/h.jpg"), "hidden");
  // Clearing also applies the rule at once: '/k.jpg', whose frame score is far below 75, becomes
  // 'flagged', while '/h.jpg' at 500 drops to NULL.
  ASSERT_TRUE(clear_manual_status(c(), paths, {75.0f, 10.0f}).ok());
  EXPECT_EQ(status("/k.jpg"), "flagged") << "the automatic flag comes back from the stored scores";
  EXPECT_EQ(status("/h.jpg"), "NULL");
  EXPECT_EQ(test::int_of(c(), "SELECT COUNT(*) FROM photo_focus WHERE file_path = '/gone.jpg'"), 0);
}

}  // namespace
}  // namespace tvl::db
