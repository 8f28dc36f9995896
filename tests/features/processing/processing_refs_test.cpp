// A subject's reference faces through the real dispatcher on a real
// database with generated images: the listing with its detection links and
// thumbnails, counts and deletion, the main photo rebuilt from one
// reference (and its fallbacks), the archive of linked photos and the
// backfill of missing main photos.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "imaging/jpeg_encode.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;

// Writes a JPEG filled with a repeating byte pattern (0, 7, 14 and so on, wrapping past 255) and
// returns its path, ready to be stored as a reference's source. The width is widened before the
// multiplication so that the buffer size is not computed in 32 bits. The stream is a temporary
// that closes at the end of its statement, so the file is complete when the path is returned.
std::string write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  imaging::PixelBuffer<std::uint8_t> px(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
  // The pixel buffer is moved into the image and must not be used after this line.
  auto jpeg = imaging::encode_jpeg(imaging::DecodedImage::rgb8(w, h, std::move(px)), 90);
  EXPECT_TRUE(jpeg.ok());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  return path.string();
}

// Width and height of a picture file; 0 × 0 when it cannot be decoded.
std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& path) {
  auto decoded = imaging::open_oriented(path);
  // A picture that fails to decode comes back with width 0, which is why callers check w > 0 along
  // with the upper limit.
  return decoded ? std::pair{decoded->width, decoded->height} : std::pair<std::uint32_t, std::uint32_t>{0, 0};
}

// Ana owns the references in most tests, and Ben serves as the subject without any or as the wrong
// owner. References are inserted by SQL, while the pictures they name are real files in the
// inherited dir_, so a test can remove or spoil a source after its row exists.
class SubjectReferences : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    org_ = org("Harbour");
    ana_ = subject(org_, "P1", "Ana");
    ben_ = subject(org_, "P2", "Ben");
    job_ = job(org_, "J1");
  }
  // The source is either the path of a headshot or "alternate:detection_id=N", which points to a
  // face found in a job photo. The creation time comes from the caller, so which reference is
  // newest does not depend on the clock.
  std::int64_t reference(std::int64_t subject, const std::string& source, const std::string& created) {
    exec(
        fmt::format("INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, created_at) "
                    "VALUES ({}, zeroblob(2048), '{}', 0.9, '{}')",
                    subject, source, created));
    return count("SELECT MAX(id) FROM face_embeddings");
  }
  // Adds the photo to the job and puts one face on it. The box is in fractions of the picture: on
  // an 800 × 600 photo it covers x 200 to 600 and y 120 to 420.
  std::int64_t detection_on(const std::string& photo_path) {
    const auto photo = job_photo(job_, photo_path);
    exec(
        fmt::format("INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
                    "VALUES ({}, 0.25, 0.2, 0.5, 0.5, x'00')",
                    photo));
    return count("SELECT MAX(id) FROM face_detections");
  }

  // A member, not a local of SetUp, so it is in place before SetUp runs and lasts until the
  // fixture is destroyed after the test.
  tvl::test::ScopedHome home_;
  std::int64_t org_ = 0, ana_ = 0, ben_ = 0, job_ = 0;
};

TEST_F(SubjectReferences, ListingResolvesAlternatesAndMakesThumbnails) {
  const auto headshot = write_jpeg(dir_.path() / "ana.jpg", 600, 400);
  const auto photo = write_jpeg(dir_.path() / "game.jpg", 800, 600);
  const auto h = reference(ana_, headshot, "2026-01-01 10:00:00");
  const auto det = detection_on(photo);
  const auto alt = reference(ana_, fmt::format("alternate:detection_id={}", det), "2026-01-02 10:00:00");
  // The id parses but names no detection, whereas the next one does not parse at all. The listing
  // has to tell the two apart.
  const auto gone = reference(ana_, "alternate:detection_id=777", "2026-01-03 10:00:00");
  const auto bad = reference(ana_, "alternate:detection_id=abc", "2026-01-04 10:00:00");

  const Json list = ok("processing_list_subject_embeddings", {{"subjectId", ana_}});
  // Newest first. The indexes used below follow from this: 0 is bad, 1 gone, 2 alt and 3 the
  // headshot.
  EXPECT_EQ(column(list, "id"), (std::vector<Json>{bad, gone, alt, h}));
  // The id 777 is reported although its detection is missing; "abc" and a plain path give null.
  EXPECT_EQ(column(list, "detection_id"), (std::vector<Json>{nullptr, 777, det, nullptr}));
  // Only the alternate with a living detection has a photo path. The headshot's own path is not
  // reported here.
  EXPECT_EQ(column(list, "photo_path"), (std::vector<Json>{nullptr, nullptr, photo, nullptr}));
  EXPECT_EQ(list[2]["bbox_w"], 0.5);
  EXPECT_TRUE(list[1]["bbox_x"].is_null());
  // Thumbnails exist for the headshot and the face cut from the photo.
  EXPECT_TRUE(list[0]["thumb_path"].is_null());
  EXPECT_TRUE(list[1]["thumb_path"].is_null());
  // Both thumbnails have to decode and fit in 256 pixels on the longer side, though the sources
  // are 600 and 800 wide.
  for (const std::size_t i : {2u, 3u}) {
    const auto [w, hgt] = size_of(list[i]["thumb_path"].get<std::string>());
    EXPECT_TRUE(w > 0 && std::max(w, hgt) <= 256) << w << " x " << hgt;
  }
  EXPECT_EQ(list[3]["quality_score"], 0.9);
  EXPECT_EQ(list[3]["created_at"], "2026-01-01 10:00:00");
  EXPECT_EQ(ok("processing_list_subject_embeddings", {{"subjectId", ben_}}), Json::array());
}

TEST_F(SubjectReferences, CountsAndDeletion) {
  const auto headshot = write_jpeg(dir_.path() / "ana.jpg", 300, 300);
  const auto first = reference(ana_, headshot, "2026-01-01 10:00:00");
  // One second newer than the headshot, which puts the headshot at index 1 of the listing.
  reference(ana_, "alternate:detection_id=5", "2026-01-01 10:00:01");
  // Listing is what creates the thumbnail file, so it has to run before the test can look for one.
  const Json listed = ok("processing_list_subject_embeddings", {{"subjectId", ana_}});
  const std::string thumb = listed[1]["thumb_path"].get<std::string>();
  ASSERT_TRUE(fs::exists(thumb));

  // Ben has no references and is left out of this list, while the count for a single subject
  // answers 0 for him.
  EXPECT_EQ(ok("processing_subject_embedding_counts"), Json::array({{{"subject_id", ana_}, {"count", 2}}}));
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", ana_}}), 2);
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", ben_}}), 0);
  EXPECT_TRUE(ok("processing_delete_subject_embedding", {{"embeddingId", first}}).is_null());
  // Deleting the same reference again still succeeds, so a repeated request is harmless to the
  // caller.
  EXPECT_TRUE(ok("processing_delete_subject_embedding", {{"embeddingId", first}}).is_null());
  // The cached thumbnail goes together with its row.
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_EQ(ok("processing_subject_embedding_count", {{"subjectId", ana_}}), 1);
  // A number sent as text is refused, and the error names the argument.
  EXPECT_NE(fails("processing_subject_embedding_count", {{"subjectId", "1"}}).find("subjectId"), std::string::npos);
}

TEST_F(SubjectReferences, MainPhotoFromAReferenceAndItsFallbacks) {
  const auto headshot = write_jpeg(dir_.path() / "ana.jpg", 600, 400);
  const auto photo = write_jpeg(dir_.path() / "game.jpg", 800, 600);
  const auto moved = write_jpeg(dir_.path() / "moved.jpg", 300, 300);
  const auto h = reference(ana_, headshot, "2026-01-01 10:00:00");
  const auto alt = reference(ana_, fmt::format("alternate:detection_id={}", detection_on(photo)), "2026-01-02");
  const auto orphan = reference(ana_, "alternate:detection_id=777", "2026-01-03");
  const auto cached = reference(ana_, moved, "2026-01-04");
  const auto raw = reference(ana_, (dir_.path() / "ana.cr2").string(), "2026-01-05");
  // The file exists but cannot be decoded, and no thumbnail was cached for it. The answer is then
  // the same text as for a missing source.
  std::ofstream(dir_.path() / "ana.cr2") << "not really a raw file";
  // The moved headshot's thumbnail is made while its file is still there.
  ok("processing_list_subject_embeddings", {{"subjectId", ana_}});
  // Has to come after the listing above; removed earlier, the file would leave no cached copy to
  // fall back on.
  fs::remove(moved);

  const struct {
    const char* label;
    std::int64_t subject, embedding;
    const char* error;  // "" for success
  } cases[] = {
      {"a headshot", ana_, h, ""},
      {"an alternate, cut from its job photo", ana_, alt, ""},
      {"a moved headshot, from its cached thumbnail", ana_, cached, ""},
      {"an alternate whose detection is gone", ana_, orphan,
       "Source image is gone and no cached copy exists for this reference"},
      {"a RAW headshot without a cached copy", ana_, raw,
       "Source image is gone and no cached copy exists for this reference"},
      {"another subject's reference", ben_, h, "Reference not found for this subject"},
      {"an id that does not exist", ana_, 9999, "Reference not found for this subject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the main photo left by the case before. Without this the failing cases would find an
    // old path and their count of 0 would not hold.
    exec("UPDATE subjects SET thumbnail_path = NULL");
    const Json args = {{"subjectId", c.subject}, {"embeddingId", c.embedding}};
    if (*c.error != '\0') {
      EXPECT_EQ(fails("processing_set_subject_main_face", args), c.error);
      // A refused request must not set a main photo on any subject, neither the one asked for nor
      // the reference's owner.
      EXPECT_EQ(count("SELECT COUNT(*) FROM subjects WHERE thumbnail_path IS NOT NULL"), 0);
      continue;
    }
    const std::string path = ok("processing_set_subject_main_face", args).get<std::string>();
    const auto [w, hgt] = size_of(path);
    EXPECT_TRUE(w > 0 && std::max(w, hgt) <= 256);
    // The returned path has to be the one stored. Ana's id is fixed here because the cases that
    // succeed are all hers.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id = {} AND thumbnail_path = '{}'", ana_, path)),
              1);
  }
}

TEST_F(SubjectReferences, ArchiveListsNewestShootFirstAndUndatedJobsLast) {
  const auto older = job(org_, "J2");
  const auto undated = job(org_, "J3");
  exec(fmt::format("UPDATE jobs SET shoot_date = '2026-05-01' WHERE id = {}", job_));
  exec(fmt::format("UPDATE jobs SET shoot_date = '2025-09-01' WHERE id = {}", older));
  // Inserted with the undated job first and z.jpg before a.jpg, so insertion order cannot produce
  // the expected list. Within one job the rows sort by path.
  for (const auto& [j, path] : std::vector<std::pair<std::int64_t, std::string>>{
           {undated, "/u/a.jpg"}, {older, "/o/b.jpg"}, {job_, "/n/z.jpg"}, {job_, "/n/a.jpg"}, {older, "/o/x.jpg"}}) {
    exec(fmt::format("INSERT INTO job_photos (job_id, file_path, status) VALUES ({}, '{}', 'matched')", j, path));
    exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES ({}, {}, 'manual')",
                     count("SELECT MAX(id) FROM job_photos"), ana_));
  }
  const Json rows = ok("processing_archive_for_subject", {{"subjectId", ana_}});
  EXPECT_EQ(column(rows, "file_path"), (std::vector<Json>{"/n/a.jpg", "/n/z.jpg", "/o/b.jpg", "/o/x.jpg", "/u/a.jpg"}));
  EXPECT_EQ(rows[0]["job_external_id"], "J1");
  EXPECT_EQ(rows[0]["job_name"], "Shoot J1");
  EXPECT_EQ(rows[0]["status"], "matched");
  EXPECT_TRUE(rows[0]["processed_at"].is_null());
  // A subject without linked photos gets an empty list, not an error.
  EXPECT_EQ(ok("processing_archive_for_subject", {{"subjectId", ben_}}), Json::array());
}

TEST_F(SubjectReferences, BackfillGivesMainPhotosFromTheNewestReference) {
  const auto cara = subject(org_, "P3", "Cara");
  const auto dan = subject(org_, "P4", "Dan");
  const auto eve = subject(org_, "P5", "Eve");
  reference(ana_, write_jpeg(dir_.path() / "old.jpg", 100, 100), "2026-01-01");
  reference(ana_, write_jpeg(dir_.path() / "new.jpg", 500, 300), "2026-02-01");  // newest: used
  reference(ben_, write_jpeg(dir_.path() / "ben.jpg", 100, 100), "2026-01-01");
  // The older headshot ben.jpg is not used instead: the newest reference alone decides, so Ben
  // counts as skipped.
  reference(ben_, "alternate:detection_id=3", "2026-02-01");              // newest is an alternate
  // A path that names no file counts as an error, not as a missing source.
  reference(cara, (dir_.path() / "missing.jpg").string(), "2026-01-01");  // the writer fails
  reference(eve, write_jpeg(dir_.path() / "eve.jpg", 100, 100), "2026-01-01");
  // Three spaces count as a path already set, so Eve is not even scanned although her reference is
  // usable.
  exec(fmt::format("UPDATE subjects SET thumbnail_path = '   ' WHERE id = {}", eve));  // not selected
  (void)dan;                                                                           // no reference at all

  // Ana is generated, Ben and Dan are skipped and Cara fails: 1 + 2 + 1 gives the 4 scanned.
  EXPECT_EQ(ok("processing_backfill_thumbnails"),
            Json({{"scanned", 4}, {"generated", 1}, {"skipped_no_source", 2}, {"errored", 1}}));
  // The file is named after the subject's id, not the reference's.
  EXPECT_EQ(
      count(fmt::format("SELECT COUNT(*) FROM subjects WHERE id = {} AND thumbnail_path LIKE '%thumbnails/{}.jpg'",
                        ana_, ana_)),
      1);
}

}  // namespace
}  // namespace tvl::commands::test
