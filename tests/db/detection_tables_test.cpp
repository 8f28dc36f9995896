// The vocabularies of the detection tables and their records read back from
// a real database: a photo row in column order, a face row and a jersey-only
// row with its empty embedding and absent matcher columns.
#include "db/detection_tables.h"

#include <gtest/gtest.h>

#include "db/db_test_util.h"
#include "support/harness.h"

using namespace tvl::db;

TEST(DetectionTables, VocabulariesRoundTrip) {
  // Going to text and back shows that the two functions agree with each other, not which text they
  // use.
  for (auto s : {PhotoStatus::Pending, PhotoStatus::Matched, PhotoStatus::Error, PhotoStatus::Embedded,
                 PhotoStatus::Unmatched, PhotoStatus::Stamped}) {
    EXPECT_EQ(parse_photo_status(photo_status_text(s)), s);
  }
  for (auto s : {MatchSource::AutoApproved, MatchSource::Auto, MatchSource::Unmatched, MatchSource::Rejected,
                 MatchSource::Confirmed, MatchSource::Reassigned, MatchSource::OcrOnly}) {
    EXPECT_EQ(parse_match_source(match_source_text(s)), s);
  }
  // These literals pin the stored spelling, which a round trip would not notice changing on both
  // sides at once.
  EXPECT_EQ(match_source_text(MatchSource::OcrOnly), "ocr_only");
  EXPECT_EQ(cascade_band_text(CascadeBand::AdafaceDirect), "adaface_direct");
  EXPECT_EQ(parse_cascade_band("below_floor"), CascadeBand::BelowFloor);
  // A text outside the vocabulary parses to an empty result; here the capital letter is enough.
  EXPECT_FALSE(parse_match_source("Auto"));
  // Of the three sources checked, only the reassigned one counts as an accepted identity; an
  // automatic match and a number read without a face match do not.
  EXPECT_TRUE(is_accepted_identity(MatchSource::Reassigned));
  EXPECT_FALSE(is_accepted_identity(MatchSource::Auto));
  EXPECT_FALSE(is_accepted_identity(MatchSource::OcrOnly));
}

TEST(DetectionTables, RecordsReadBackFromTheirTables) {
  tvl::test::TempDir dir;
  // Passing the length of the list as the version applies every migration, so the loaders meet the
  // current tables.
  Connection conn = test::open_at_version(dir.path() / "t.db", static_cast<int>(migrations().size()));
  // Photo 5 names no status, so that its status comes from the column default, while photo 6 sets
  // one and an error message. Both detections belong to photo 5.
  test::exec(conn,
             "INSERT INTO organizations (id, name) VALUES (1, 'Org');"
             "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Job', 1);"
             "INSERT INTO job_photos (id, job_id, file_path, file_hash) VALUES (5, 1, '/p/a.jpg', '00ff');"
             "INSERT INTO job_photos (id, job_id, file_path, status, error_message) VALUES (6, 1, '/p/b.jpg', "
             "'error', 'bad');"
             "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
             "match_source, ocr_number) VALUES (5, 0.1, 0.2, 0.3, 0.4, x'', 0.8, 'ocr_only', '7');"
             "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, "
             "matched_subject_id, match_confidence, match_source, match_source_cascade, adaface_top_similarity, "
             "model_version) VALUES (5, 0, 0, 1, 1, zeroblob(2048), 0.9, NULL, NULL, 'unmatched', 'below_floor', 0.0, "
             "'m');");
  auto photos = load_job_photos(conn, 1);
  ASSERT_TRUE(photos.ok()) << photos.error().full();
  ASSERT_EQ(photos->size(), 2u);
  EXPECT_EQ((*photos)[0].file_path, "/p/a.jpg");
  EXPECT_EQ((*photos)[0].file_hash, "00ff");
  EXPECT_EQ((*photos)[0].status, "pending");
  // A column never written reads back as an empty optional.
  EXPECT_FALSE((*photos)[0].processed_at);
  EXPECT_EQ((*photos)[1].error_message, "bad");
  auto one = load_job_photo(conn, 6);
  // Two layers are checked before the record is used: the query worked, and it found a row.
  ASSERT_TRUE(one.ok() && *one);
  EXPECT_EQ(parse_photo_status((*one)->status), PhotoStatus::Error);
  // An id without a row is no error: the result holds an empty optional.
  EXPECT_FALSE(*load_job_photo(conn, 99));

  auto faces = load_photo_detections(conn, 5);
  ASSERT_TRUE(faces.ok()) << faces.error().full();
  ASSERT_EQ(faces->size(), 2u);
  const FaceDetectionRecord& ocr = (*faces)[0];
  // The blob x'' has zero length but is not NULL, and it loads as an empty embedding.
  EXPECT_TRUE(ocr.embedding.empty());
  EXPECT_EQ(ocr.match_source, "ocr_only");
  EXPECT_EQ(ocr.ocr_number, "7");
  EXPECT_FALSE(ocr.match_confidence);
  EXPECT_FALSE(ocr.match_source_cascade);
  EXPECT_FALSE(ocr.adaface_top_similarity);
  EXPECT_FALSE(ocr.model_version);
  const FaceDetectionRecord& unmatched = (*faces)[1];
  // The size is in bytes, the same 2048 given to zeroblob.
  EXPECT_EQ(unmatched.embedding.size(), 2048u);
  EXPECT_FALSE(unmatched.matched_subject_id);
  EXPECT_EQ(unmatched.match_source_cascade, "below_floor");
  // Zero is a stored value here. An empty optional never equals 0.0, so this fails if the loader
  // took zero for absent, as the same column is in the first detection.
  EXPECT_EQ(unmatched.adaface_top_similarity, 0.0);
}
