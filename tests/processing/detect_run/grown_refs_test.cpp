// The grown-reference shadow run: name keys, folder overlap, the mean, the
// harvest over a seeded database and the replacement of a job's rows.
#include "processing/detect_run/grown_refs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/db_test_util.h"
#include "db/migrations.h"
#include "processing/detect/embeddings.h"
#include "processing/detect_run/run_fixture.h"

namespace tvl::detect_run_test {
namespace {

namespace gr = tvl::processing::grown_refs;
using tvl::detect_test::at_cosine;
using tvl::detect_test::blob_of;
using tvl::detect_test::face_vector;
using tvl::processing::detect::ReferenceEmbedding;
using tvl::processing::detect::ShadowRunInputs;

// Name keys, folder overlap and mean references are checked on plain values first, since the
// harvest builds on such rules to tie captions to subjects and to leave out the running job's own
// folder. The later tests seed jobs, captions and faces, then compare the harvest's counters and
// references. The last one runs the shadow trial twice for the same job and makes the second run
// fail, to show that the first run's rows outlive it.
TEST(GrownRefs, NameKeysFoldersAndMeans) {
  struct KeyCase {
    const char* a;
    const char* b;
  };
  for (const auto& c : std::vector<KeyCase>{{"Zoë O’Neil", "Zoe O'Neil"},
                                            {"Jürgen Straße", "Jurgen Strasse"},
                                            {"Bjørn Æsir", "Bjorn Aesir"},
                                            {"Anna Lee", " ANNA \u00A0 LEE "},
                                            {"Ann\u00ADa\u200B Lee", "anna lee"}}) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(gr::name_key(c.a), gr::name_key(c.b));
  }
  EXPECT_EQ(gr::name_key("Anna Lee"), "anna lee");
  EXPECT_EQ(gr::name_key(" \t "), "");

  struct FolderCase {
    const char* a;
    const char* b;
    bool overlap;
  };
  // Paths are compared by whole components, so U1 does not contain U12 although its text is a
  // prefix. Case, slash direction, doubled slashes and a trailing "." make no difference.
  for (const auto& c : std::vector<FolderCase>{{"C:\\Games\\U12", "c:\\games\\u12\\day2", true},
                                               {"C:\\Games\\U1", "C:\\Games\\U12", false},
                                               {"D:/Shoots//Game/.", "d:\\shoots\\game\\Card2", true},
                                               {"D:\\Shoots\\Game2", "d:\\shoots\\game\\Card2", false}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(gr::folders_overlap(c.a, c.b), c.overlap);
  }

  EXPECT_FALSE(gr::mean_reference({}).has_value());
  const std::vector<std::vector<float>> opposite = {{1.0f, 0.0f}, {-1.0f, 0.0f}};
  EXPECT_FALSE(gr::mean_reference(opposite).has_value()) << "a zero sum has no direction";
  // Vectors of different lengths give no mean at all, where subject_prototypes leaves out the odd
  // one and carries on.
  const std::vector<std::vector<float>> mixed = {{1.0f, 0.0f}, {1.0f}};
  EXPECT_FALSE(gr::mean_reference(mixed).has_value());
  const std::vector<std::vector<float>> two = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  const auto mean = gr::mean_reference(two);
  ASSERT_TRUE(mean.has_value());
  // The sum (1, 1) has length √2, so each component of the scaled mean is √0.5, about 0.707.
  EXPECT_NEAR((*mean)[0], std::sqrt(0.5f), 1e-6);
}

// A migrated database with helpers that seed one kind of row each. Text is spliced into the SQL as
// it stands, so callers must double any single quote themselves.
class HarvestDb {
 public:
  HarvestDb() : conn_(db::test::open_at_version(dir_.path() / "t.db", static_cast<int>(db::migrations().size()))) {
    exec("INSERT INTO organizations (id, name) VALUES (1, 'Org')");
    exec("INSERT INTO rosters (id, name) VALUES (1, 'R')");
  }
  void exec(const std::string& sql) { db::test::exec(conn_, sql); }
  db::Connection& conn() { return conn_; }

  void job(std::int64_t id, const std::string& folder) {
    exec("INSERT INTO jobs (id, external_id, name, organization_id, source_folder) VALUES (" + std::to_string(id) +
         ", 'J" + std::to_string(id) + "', 'Job', 1, '" + folder + "')");
  }
  // A photo of `job`; a capture day stores a shadow capture time.
  std::int64_t photo(std::int64_t job, const std::string& file, std::optional<std::int64_t> day) {
    exec("INSERT INTO job_photos (job_id, file_path) VALUES (" + std::to_string(job) + ", '" + file + "')");
    // The id is read before the optional second insert, which could change the connection's last
    // row id.
    const std::int64_t id = conn_.last_insert_rowid();
    if (day) {
      // The time is one hour into the given day: day 5 is stored as 5 * 86400 + 3600 = 435600
      // seconds.
      exec("INSERT INTO grown_ref_shadow_photos (photo_id, capture_at) VALUES (" + std::to_string(id) + ", " +
           std::to_string(*day * 86400 + 3600) + ")");
    }
    return id;
  }
  void caption(const std::string& file, const std::string& code, const std::string& source = "user") {
    exec("INSERT INTO photo_iptc_tags (file_path, tag_kind, roster_id, roster_code, source) VALUES ('" + file +
         "', 'csv_roster', 1, '" + code + "', '" + source + "')");
  }
  void face(std::int64_t photo, const std::vector<float>& v) {
    auto r = conn_.execute(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, match_source, "
        "model_version) VALUES (?1, 0, 0, 0.2, 0.2, ?2, 'unmatched', 'm5')",
        {photo, db::Blob(blob_of(v))});
    ASSERT_TRUE(r.ok()) << r.error().full();
  }

 private:
  // Declared before the connection because members are built in this order and destroyed in
  // reverse: the folder exists when the database is opened and outlives the connection.
  tvl::test::TempDir dir_;
  db::Connection conn_;
};

TEST(GrownRefs, TheSeededHarvestCountsEveryReason) {
  HarvestDb d;
  // Subjects 2 and 3 differ only in case and spacing, so they share one name key and the roster's
  // "Anna Lee" cannot be tied to either. The doubled quote in the first name is SQL escaping.
  for (const auto& [id, name] :
       std::vector<std::pair<int, std::string>>{{1, "Zoe O''Neil"}, {2, "Anna Lee"}, {3, "ANNA  LEE"}}) {
    d.exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (" + std::to_string(id) +
           ", 'P" + std::to_string(id) + "', '" + name + "', 1)");
  }
  d.exec(
      "INSERT INTO roster_rows (roster_id, shortcode, full_name, is_common_code) VALUES (1, 'Z', 'Zoë O’Neil', 0), "
      "(1, 'A', 'Anna Lee', 0), (1, 'X', 'Nobody Known', 0)");
  d.job(10, "D:\\Shoots\\Game");  // holds the running job's folder: skipped, not counted
  d.job(11, "E:\\Old");
  d.job(100, "d:\\shoots\\game\\Card2");
  // The run's own photo is dated day 10, the same day as sameday.jpg below, while the other dated
  // photos are from day 5.
  d.photo(100, "/run/a.jpg", 10);
  d.caption("/skip/z.jpg", "Z");
  // This photo has a known code, an earlier day and a matching face, so only the folder rule keeps
  // it out of the result.
  d.face(d.photo(10, "/skip/z.jpg", 5), face_vector());

  d.caption("/old/admit.jpg", "Z");
  d.face(d.photo(11, "/old/admit.jpg", 5), face_vector());
  d.caption("/old/ambiguous.jpg", "A");
  d.photo(11, "/old/ambiguous.jpg", 5);
  d.caption("/old/unknown.jpg", "X");
  d.photo(11, "/old/unknown.jpg", 5);
  d.caption("/old/untimed.jpg", "Z");
  d.photo(11, "/old/untimed.jpg", std::nullopt);
  d.caption("/old/sameday.jpg", "Z");
  d.photo(11, "/old/sameday.jpg", 10);
  d.caption("/old/noface.jpg", "Z");
  d.photo(11, "/old/noface.jpg", 5);
  d.caption("/old/disagree.jpg", "Z");
  // This face has cosine 0 with subject 1's baseline reference, under the 0.25 passed to the
  // harvest. The face in admit.jpg has 0.9 and passes.
  d.face(d.photo(11, "/old/disagree.jpg", 5), at_cosine(0.0f, 7));
  d.caption("/old/two.jpg", "Z");
  d.caption("/old/two.jpg", "A");
  d.photo(11, "/old/two.jpg", 5);
  // The caption differs from the admitted one in its source, which is not "user", and the photo
  // must yield no reference.
  d.caption("/old/machine.jpg", "Z", "csv_import");
  d.photo(11, "/old/machine.jpg", 5);

  const std::vector<ReferenceEmbedding> baseline = {
      {1, 1, at_cosine(0.9f, 1)}, {2, 2, at_cosine(0.1f, 2)}, {3, 3, at_cosine(0.1f, 3)}};
  auto h = gr::harvest(d.conn(), 100, "m5", baseline, 0.25f);
  ASSERT_TRUE(h.ok()) << h.error().full();
  // All twelve counters are compared at once and in order, so adding a seeded photo or a new
  // counter means working this list out again.
  const std::array<std::uint64_t, 12> expected = {3, 1, 1, 7, 2, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(h->counters, expected);
  ASSERT_EQ(h->references.size(), 1u);
  EXPECT_EQ(h->references[0].subject_id, 1);
  EXPECT_EQ(h->references[0].source_job_id, 11);
}

TEST(GrownRefs, SixtyOfSixtyOneFoldersAreLookedAt) {
  HarvestDb d;
  d.exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'P1', 'Zoe', 1)");
  // None of these 61 jobs has a photo, and the running job sits in a separate folder, so the count
  // of 60 comes from the cap alone.
  for (int i = 1; i <= 61; ++i) d.job(i, "F:\\Folder" + std::to_string(i));
  d.job(100, "G:\\Now");
  d.photo(100, "/run/a.jpg", 10);
  const std::vector<ReferenceEmbedding> baseline = {{1, 1, face_vector()}};
  auto h = gr::harvest(d.conn(), 100, "m5", baseline, 0.25f);
  ASSERT_TRUE(h.ok()) << h.error().full();
  EXPECT_EQ(h->counters[gr::SourcesLookedAt], 60u);
}

TEST(GrownRefs, AFailedSecondTransactionKeepsThePreviousRows) {
  RunFixture f({}, false);
  f.exec("UPDATE jobs SET source_folder = 'H:\\Now' WHERE id = 1");
  f.subject(10);
  const auto photo = f.add_photo("a.jpg");
  f.pool().write([&](db::Connection& c) {
    ASSERT_TRUE(c.execute("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
                          "match_source, model_version) VALUES (?1, 0, 0, 0.2, 0.2, ?2, 'unmatched', 'm5')",
                          {photo, db::Blob(blob_of(face_vector()))})
                    .ok());
  });
  ShadowRunInputs in;
  in.job_id = 1;
  in.model_version = "m5";
  in.baseline = {{1, 10, face_vector()}};
  // The first run has to succeed and leave one row in each shadow table, or the checks after the
  // second run would prove nothing.
  gr::run_shadow(f.pool(), in);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_runs WHERE job_id = 1 AND roster_subjects = 1"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = 1 AND hs_subject_id = 10 AND "
                    "grown_source IS NULL"),
            1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_photos WHERE photo_id = " + std::to_string(photo)), 1);

  // The trigger aborts any insert into the log table, and its message is what the search below
  // expects to find in the captured log.
  f.exec("CREATE TRIGGER no_log BEFORE INSERT ON grown_ref_shadow_log BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  auto& log = db::test::LogCapture::get();
  const auto mark = log.mark();
  // An empty baseline sets the second run's input apart from the first, so finding roster_subjects
  // = 1 afterwards points to the first run's row having been kept.
  in.baseline.clear();
  gr::run_shadow(f.pool(), in);
  EXPECT_NE(log.since(mark).find("detect_job 1: grown-refs trial skipped for this run: log refused"),
            std::string::npos);
  // Both tables must still hold the first run's rows: clearing the old rows and writing the new
  // ones has to be undone together when the log insert fails.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_runs WHERE job_id = 1 AND roster_subjects = 1"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM grown_ref_shadow_log WHERE job_id = 1"), 1);
}

}  // namespace
}  // namespace tvl::detect_run_test
