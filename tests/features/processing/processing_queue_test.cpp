// The read-only views of face matching through the real dispatcher on a real
// database: the review queue's filters, order and joined names, the source
// counts, the photo match summary with its clamp and engine switch, and the
// detections of one photo.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

// Tests plant rows straight into the tables with SQL and read them back through the dispatcher, so
// a test can set up a source, confidence or status without running a matcher. Each test starts
// from one organisation, the subject Ann and two jobs; the second job lets a test tell a job
// filter from an unfiltered call. ok() yields the answer of a command that has to succeed, while
// call() exposes the outcome for the cases that have to fail.
class MatchViews : public OrgCommands {
 protected:
  // The order matters: the organisation's id goes into the subject and the jobs, so it has to
  // exist first.
  void SetUp() override {
    OrgCommands::SetUp();
    org_ = org("Harbour");
    ann_ = subject(org_, "P1", "Ann");
    job_ = job(org_, "J1");
    other_job_ = job(org_, "J2");
  }

  // Without a name the path is the running number, as in '/shoot/1', so such photos never share a
  // stem and none pairs with another. The number goes up even when a name is given, and it runs on
  // across both jobs.
  std::int64_t photo(std::int64_t job, const std::string& status = "matched", const std::string& name = "") {
    ++photos_;
    exec(fmt::format("INSERT INTO job_photos (job_id, file_path, status) VALUES ({}, '/shoot/{}', '{}')", job,
                     name.empty() ? std::to_string(photos_) : name, status));
    // Nothing in these tests deletes a photo, so the highest id belongs to the row just inserted.
    return count("SELECT MAX(id) FROM job_photos");
  }
  // Confidence and subject go into the SQL unquoted, so the text "NULL" stores a real null and
  // "0.5" a number. Source and engine are quoted and always hold text.
  std::int64_t detection(std::int64_t photo, const std::string& source, const std::string& confidence,
                         const std::string& subject = "NULL", const std::string& engine = "auraface") {
    exec(fmt::format(
        "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
        "match_confidence, match_source, engine) VALUES ({}, 0.1, 0.2, 0.3, 0.4, x'00', {}, {}, '{}', '{}')",
        photo, subject, confidence, source, engine));
    return count("SELECT MAX(id) FROM face_detections");
  }
  // Links Ann to the photo and leaves the link's source to the column's default. The summary tests
  // use this to make a photo count as matched.
  void link(std::int64_t photo) {
    exec(fmt::format("INSERT INTO photo_subjects (photo_id, subject_id) VALUES ({}, {})", photo, ann_));
  }
  // Keeps the order of the rows and any repeats, so comparing the result checks sorting and
  // duplicates as well as membership. A row without an id throws.
  std::vector<std::int64_t> ids(const Json& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.at("id").get<std::int64_t>());
    return out;
  }

  std::int64_t org_ = 0, ann_ = 0, job_ = 0, other_job_ = 0;
  int photos_ = 0;
};

TEST_F(MatchViews, ReviewQueueFiltersAndOrdersWeakestFirst) {
  const auto p = photo(job_);
  // Confidences are inserted out of order (0.9, 0.3, null, 0.5, 0.4), so neither insertion order
  // nor its reverse gives the expected list.
  const auto strong = detection(p, "auto_approved", "0.9", std::to_string(ann_));
  const auto weak = detection(p, "auto", "0.3", std::to_string(ann_));
  // A jersey-number match has no confidence. The null is expected ahead of 0.3, the lowest number
  // in the queue.
  const auto jersey = detection(p, "ocr_only", "NULL", std::to_string(ann_));
  const auto cloud = detection(p, "auto", "0.5", "NULL", "aws");
  // 0.4 lies between weak and cloud, so a list over both jobs has to interleave them rather than
  // append one job to the other.
  const auto elsewhere = detection(photo(other_job_), "auto", "0.4");
  struct Case {
    const char* label;
    Json args;
    std::vector<std::int64_t> expected;
  };
  // Filters combine: source auto gives weak, elsewhere and cloud, and engine auraface then drops
  // cloud. A null, an empty array or an empty engine text means no filter, just as a missing key
  // does.
  const Case cases[] = {
      {"the job", {{"jobId", job_}}, {jersey, weak, cloud, strong}},
      {"every job", Json::object(), {jersey, weak, elsewhere, cloud, strong}},
      {"empty sources and engine do not narrow",
       {{"jobId", job_}, {"sources", Json::array()}, {"engine", ""}},
       {jersey, weak, cloud, strong}},
      {"a repeated source binds twice, rows once", {{"jobId", job_}, {"sources", {"auto", "auto"}}}, {weak, cloud}},
      {"two sources", {{"jobId", job_}, {"sources", {"auto_approved", "ocr_only"}}}, {jersey, strong}},
      {"an engine", {{"engine", "aws"}}, {cloud}},
      {"a source and an engine", {{"sources", {"auto"}}, {"engine", "auraface"}}, {weak, elsewhere}},
      {"nulls",
       {{"jobId", nullptr}, {"sources", nullptr}, {"engine", nullptr}},
       {jersey, weak, elsewhere, cloud, strong}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ids(ok("processing_list_review_queue", c.args)), c.expected);
  }
  // A value of the wrong type is refused, not ignored: numbers as sources here, and a job's
  // external id in place of its numeric id below.
  EXPECT_FALSE(call("processing_list_review_queue", {{"sources", {1, 2}}}).ok);
  EXPECT_FALSE(call("processing_list_review_queue", {{"jobId", "J1"}}).ok);
}

TEST_F(MatchViews, ReviewQueueItemCarriesPhotoSubjectAndNames) {
  const auto p = photo(job_);
  exec(fmt::format("INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES ({0}, 'Ann'), ({0}, 'Bo')", p));
  detection(p, "auto", "0.5", std::to_string(ann_));
  // There is no WHERE because one detection exists so far; the two added later keep their
  // defaults. The flag is stored as 2 to show that the answer turns it into true.
  exec("UPDATE face_detections SET quality = 0.75, ocr_number = '7', ocr_miss_visible_jersey = 2");
  // A subject id that names no row keeps its id; a deleted subject clears it.
  exec(fmt::format(
      "PRAGMA foreign_keys = OFF; INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, "
      "matched_subject_id, match_confidence) VALUES ({}, 0, 0, 1, 1, x'', 4242, 0.6); PRAGMA foreign_keys = ON;",
      photo(job_)));
  const auto gone = subject(org_, "P9", "Gone");
  // The match has to exist before the subject is deleted, since it is the deletion that clears its
  // subject id. The confidences 0.5, 0.6 and 0.7 fix the three rows at indexes 0, 1 and 2.
  detection(photo(job_), "auto", "0.7", std::to_string(gone));
  ok("subjects_delete", {{"id", gone}});

  const Json rows = ok("processing_list_review_queue", {{"jobId", job_}});
  // Stops the test here on a wrong count, because the lines below index rows 0 to 2.
  ASSERT_EQ(rows.size(), 3u);
  // Comparing the whole object also catches a key that is added or lost. The id and the joined
  // names are copied from the answer itself, so this comparison does not test them.
  const Json expected = {{"id", rows[0].at("id")},
                         {"photo_id", p},
                         {"photo_path", "/shoot/1"},
                         {"bbox_x", 0.1},
                         {"bbox_y", 0.2},
                         {"bbox_w", 0.3},
                         {"bbox_h", 0.4},
                         {"quality", 0.75},
                         {"matched_subject_id", ann_},
                         {"matched_subject_name", "Ann"},
                         {"matched_subject_external_id", "P1"},
                         {"match_confidence", 0.5},
                         {"match_source", "auto"},
                         {"iptc_persons", rows[0].at("iptc_persons")},
                         {"ocr_miss_visible_jersey", true},
                         {"excluded_from_calibration", false},
                         {"ocr_number", "7"}};
  EXPECT_EQ(rows[0], expected);
  // The order in which the two names are joined is not part of the contract, so both are accepted.
  EXPECT_TRUE(rows[0].at("iptc_persons") == "Ann, Bo" || rows[0].at("iptc_persons") == "Bo, Ann") << rows[0];
  // The detection with the dangling id 4242 stays in the queue with a null name, so a missing
  // subject must not drop the row.
  EXPECT_EQ(rows[1].at("matched_subject_id"), 4242);
  EXPECT_TRUE(rows[1].at("matched_subject_name").is_null());
  // A photo without person names gives null, not an empty text.
  EXPECT_TRUE(rows[1].at("iptc_persons").is_null());
  EXPECT_TRUE(rows[2].at("matched_subject_id").is_null());
  EXPECT_TRUE(rows[2].at("matched_subject_external_id").is_null());
}

TEST_F(MatchViews, SourceCountsPerJobOrAll) {
  const auto p = photo(job_);
  detection(p, "auto", "0.5");
  // Same source, other engine: the counts do not split by engine, so this one adds to "auto".
  detection(p, "auto", "0.5", "NULL", "aws");
  detection(p, "rejected", "0.5");
  detection(photo(other_job_), "auto", "0.5");
  // Reads the answer as [source, count] arrays by position. Collecting them in a set leaves the
  // order of the sources unchecked.
  const auto pairs = [&](Json args) {
    std::set<std::pair<std::string, std::int64_t>> out;
    for (const auto& pair : ok("processing_review_source_counts", std::move(args))) {
      out.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::int64_t>());
    }
    return out;
  };
  using Set = std::set<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(pairs({{"jobId", job_}}), (Set{{"auto", 2}, {"rejected", 1}}));
  EXPECT_EQ(pairs(Json::object()), (Set{{"auto", 3}, {"rejected", 1}}));
  // A job that does not exist gives an empty list, not an error.
  EXPECT_EQ(pairs({{"jobId", 9999}}), Set{});
}

TEST_F(MatchViews, SummaryCountsPhotosAndClampsTheUnmatched) {
  // 10 photos: 4 linked, 3 pending (none linked).
  std::vector<std::int64_t> p;
  // Photos 0 to 6 are matched and 7 to 9 pending. The links below go to photos 0 to 3, so 10 - 4 -
  // 3 leaves 3 scanned but unmatched.
  for (int i = 0; i < 10; ++i) p.push_back(photo(job_, i >= 7 ? "pending" : "matched"));
  for (int i = 0; i < 4; ++i) link(p[i]);
  const Json s = ok("processing_job_match_summary", {{"jobId", job_}});
  // Both engine counts stay 0 although four photos are linked: they come from detections, and none
  // exists here.
  EXPECT_EQ(s, (Json{{"total_photos", 10},
                     {"matched_photos", 4},
                     {"scanned_unmatched_photos", 3},
                     {"pending_photos", 3},
                     {"auraface_matched_photos", 0},
                     {"aws_matched_photos", 0},
                     {"aws_enabled", false},
                     {"photo_count", 10},
                     {"matched_photo_count", 4}}));

  // 6 linked and 5 pending, one photo both: 10 - 6 - 5 is held at 0.
  exec(fmt::format("UPDATE job_photos SET status = 'pending' WHERE id IN ({}, {})", p[5], p[3]));
  link(p[4]);
  // Photos 3 and 5 are now linked and pending at once, so each is subtracted twice and the plain
  // result would be -1.
  link(p[5]);
  EXPECT_EQ(ok("processing_job_match_summary", {{"jobId", job_}}).at("scanned_unmatched_photos"), 0);

  // An unknown job answers with the full set of keys at zero, so a caller needs no special case
  // for it.
  EXPECT_EQ(ok("processing_job_match_summary", {{"jobId", 9999}}), (Json{{"total_photos", 0},
                                                                         {"matched_photos", 0},
                                                                         {"scanned_unmatched_photos", 0},
                                                                         {"pending_photos", 0},
                                                                         {"auraface_matched_photos", 0},
                                                                         {"aws_matched_photos", 0},
                                                                         {"aws_enabled", false},
                                                                         {"photo_count", 0},
                                                                         {"matched_photo_count", 0}}));
  EXPECT_EQ(ok("processing_job_match_summary", Json::object()).at("total_photos"), 10);
}

// The rows count files; a RAW+JPEG pair is one photo, matched when either
// of its files has a person.
TEST_F(MatchViews, SummaryCountsAPairOfFilesAsOnePhoto) {
  const auto jpeg = photo(job_, "matched", "A_001.JPG");
  // Differs from its partner in extension and in case, and still has to pair with it.
  photo(job_, "matched", "a_001.cr2");  // the same stem in another case
  const auto raw_only = photo(job_, "matched", "A_002.NEF");
  photo(job_, "pending", "A_003.jpg");   // a JPEG with no RAW
  photo(job_, "pending", "A_003.heic");  // nor this one: two photos
  // Here the link goes to the RAW file, while for A_001 it goes to the JPEG, so both sides of a
  // pair are tried.
  const auto raw = photo(job_, "matched", "A_004.arw");
  photo(job_, "matched", "A_004.jpg");
  // Must not pair with A_002.NEF while the summary is limited to the first job.
  photo(other_job_, "matched", "A_002.jpg");  // the pair's other half in another job
  link(jpeg);
  link(raw_only);
  link(raw);
  const Json s = ok("processing_job_match_summary", {{"jobId", job_}});
  EXPECT_EQ(s.at("total_photos"), 7);
  EXPECT_EQ(s.at("matched_photos"), 3);
  // Seven files less one for each of the two pairs, A_001 and A_004, leaves five. Over all jobs it
  // is eight files and three pairs, five again.
  EXPECT_EQ(s.at("photo_count"), 5);
  EXPECT_EQ(s.at("matched_photo_count"), 3);
  // Over all jobs the two halves of A_002 meet again.
  EXPECT_EQ(ok("processing_job_match_summary", Json::object()).at("photo_count"), 5);
}

TEST_F(MatchViews, SummaryCountsEngineApprovalsAndTheEngineSwitch) {
  const auto p1 = photo(job_);
  const auto p2 = photo(job_);
  const std::string ann = std::to_string(ann_);
  detection(p1, "auto_approved", "0.9", ann);
  // A second approval on the same photo: the summary counts photos, not detections, so p1 still
  // adds 1.
  detection(p1, "auto_approved", "0.8", ann);
  detection(p2, "confirmed", "0.9", ann);         // a decision, not an approval
  detection(p2, "auto_approved", "0.9", "NULL");  // no subject
  const auto summary = [&](Json args) { return ok("processing_job_match_summary", std::move(args)); };
  EXPECT_EQ(summary({{"jobId", job_}}).at("auraface_matched_photos"), 1);
  EXPECT_EQ(summary({{"jobId", job_}}).at("aws_enabled"), false);

  // A stored 2 turns the job's switch on, but only the value 1 counts for all jobs.
  exec(fmt::format("UPDATE jobs SET aws_enabled = 2 WHERE id = {}", job_));
  EXPECT_EQ(summary({{"jobId", job_}}).at("aws_enabled"), true);
  EXPECT_EQ(summary(Json::object()).at("aws_enabled"), false);
  // With the other job at 1 the overall switch is on, though the first job still holds 2.
  exec(fmt::format("UPDATE jobs SET aws_enabled = 1 WHERE id = {}", other_job_));
  EXPECT_EQ(summary(Json::object()).at("aws_enabled"), true);

  // An approval of the cloud engine sets the flag whatever the switch.
  exec("UPDATE jobs SET aws_enabled = 0");
  detection(photo(other_job_), "auto_approved", "0.9", ann, "aws");
  EXPECT_EQ(summary({{"jobId", other_job_}}).at("aws_matched_photos"), 1);
  EXPECT_EQ(summary({{"jobId", other_job_}}).at("aws_enabled"), true);
  // The approval that raises the flag belongs to the other job, so this job follows its own
  // switch, now 0.
  EXPECT_EQ(summary({{"jobId", job_}}).at("aws_enabled"), false);
}

TEST_F(MatchViews, FaceDetectionsOfOnePhotoInIdOrder) {
  const auto p = photo(job_);
  // A rejected face of the other engine is listed too. Its confidence of 0.2 would put it after
  // the null of b in the review queue, so this order can only come from the ids.
  const auto a = detection(p, "rejected", "0.2", "NULL", "aws");
  const auto b = detection(p, "auto", "NULL", std::to_string(ann_));
  detection(photo(job_), "auto", "0.5");
  const Json rows = ok("processing_list_face_detections", {{"photoId", p}});
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{a, b}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[1].items()) keys.push_back(k);
  // Pins the names and the order of the keys. The engine is not among them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "photo_id", "bbox_x", "bbox_y", "bbox_w", "bbox_h", "quality",
                                            "matched_subject_id", "match_confidence", "match_source", "created_at"}));
  EXPECT_TRUE(rows[1].at("match_confidence").is_null());
  // The insert leaves created_at out, so the time comes from the table's default.
  EXPECT_FALSE(rows[1].at("created_at").get<std::string>().empty());
  EXPECT_EQ(ok("processing_list_face_detections", {{"photoId", 9999}}), Json::array());
  // The photo id is required here, unlike the job id of the other views.
  EXPECT_FALSE(call("processing_list_face_detections", Json::object()).ok);
}

}  // namespace
}  // namespace tvl::commands::test
