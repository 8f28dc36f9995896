// Reference eligibility through a real database: the refusals, the
// near-duplicate and prototype checks, and the subject prototypes.
#include "processing/detect/reference_eligibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/detect/db_fixture.h"
#include "processing/detect/embeddings.h"
#include "processing/detect/subject_prototypes.h"

using tvl::processing::detect::judge_reference_candidate;
using tvl::processing::detect::ReferenceEmbedding;
using tvl::processing::detect::subject_prototypes;
using Kind = tvl::processing::detect::ReferenceVerdict::Kind;
using tvl::detect_test::at_cosine;
using tvl::detect_test::blob_of;
using tvl::detect_test::face_vector;

namespace {

// Candidates are judged against references stored in a fresh database, and the verdict, the
// refusal text or the log line is checked. An empty embedding or a full set of alternates is
// refused whatever the similarities are; otherwise the subject's references decide between
// covered, poor and eligible. A failed query or an unreadable row type has to surface as an error
// rather than as a verdict. The prototype test needs no database and works on references built in
// memory.
constexpr const char* kModel = "adaface_ir101_ft_v5";
const std::string kLimit =
    "Reference limit reached (3) for this subject — remove one in the References panel before adding another.";
const std::string kJersey = "No face to use as a reference: this match came from a jersey number.";

// The default path lacks the "alternate:" prefix, and such a row does not fill the cap: in the
// table test it stands beside two alternates, three rows in all, yet the limit of 3 is not
// reached.
void reference(tvl::detect_test::MatchDb& db, std::int64_t subject, const tvl::db::Blob& blob,
               const std::string& path = "/heads/a.jpg", const std::string& model = kModel) {
  auto done = db.conn().execute(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version) VALUES (?1, ?2, ?3, ?4)",
      {subject, blob, path, model});
  ASSERT_TRUE(done.ok()) << done.error().full();
}

}  // namespace

TEST(ReferenceEligibility, VerdictsByTable) {
  struct Case {
    const char* label;
    std::vector<float> stored;  // the subject's one reference; empty for none
    Kind kind;
    std::string logged;
  };
  // With a single usable reference the prototype points the same way as that reference, so one
  // cosine drives both checks. 0.96 is a near-duplicate and 0.46 clears the 0.45 bar. 0.4499 is
  // logged as 0.450 but still judged poor, so the comparison must use the unrounded value.
  const std::vector<Case> cases = {
      {"no reference yet", {}, Kind::Eligible, ""},
      {"near-duplicate", at_cosine(0.96f, 1), Kind::AlreadyCovered,
       "reference gate: subject 1 candidate is a near-duplicate (max sim 0.960)"},
      {"identical", face_vector(), Kind::AlreadyCovered, "near-duplicate (max sim 1.000)"},
      {"close enough", at_cosine(0.46f, 1), Kind::Eligible, ""},
      {"poor", at_cosine(0.4499f, 1), Kind::Poor,
       "reference gate: subject 1 candidate is a poor reference (prototype sim 0.450 < 0.45)"},
  };
  auto& log = tvl::db::test::LogCapture::get();
  for (const Case& c : cases) {
    tvl::detect_test::MatchDb db;
    db.subject(1, "NULL");
    if (!c.stored.empty()) reference(db, 1, blob_of(c.stored));
    // Two alternates stay under the cap; a corrupt reference is skipped.
    reference(db, 1, tvl::db::Blob(1024, 0), "alternate:/x.jpg");
    // This row belongs to another model version, so it must not be compared with the candidate.
    // The case without a stored reference depends on that: both alternates are present and the
    // verdict is still Eligible.
    reference(db, 1, tvl::db::Blob(2048, 0), "alternate:/y.jpg", "other_model");
    // The mark is taken just before the call, so lines logged by earlier cases cannot satisfy the
    // search below.
    const auto mark = log.mark();
    auto verdict = judge_reference_candidate(db.conn(), 1, blob_of(face_vector()), kModel);
    ASSERT_TRUE(verdict.ok()) << c.label << ": " << verdict.error().full();
    EXPECT_EQ(verdict->kind, c.kind) << c.label;
    // An empty text means the log is not checked for that case, not that nothing was logged.
    if (!c.logged.empty()) {
      EXPECT_NE(log.since(mark).find(c.logged), std::string::npos) << c.label;
    }
  }
}

TEST(ReferenceEligibility, RefusalsComeBeforeAnySimilarity) {
  tvl::detect_test::MatchDb db;
  db.subject(1, "NULL");
  auto jersey = judge_reference_candidate(db.conn(), 1, {}, kModel);
  ASSERT_TRUE(jersey.ok());
  EXPECT_EQ(jersey->kind, Kind::Refused);
  EXPECT_EQ(jersey->refusal, kJersey);

  // Three alternates of another model version still reach the cap.
  for (int i = 0; i < 3; ++i) reference(db, 1, blob_of(at_cosine(0.5f, 1)), "alternate:/p.jpg", "old_model");
  // The embedding is valid here, so the refusal can only come from the three stored alternates.
  auto capped = judge_reference_candidate(db.conn(), 1, blob_of(face_vector()), kModel);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->kind, Kind::Refused);
  EXPECT_EQ(capped->refusal, kLimit);
}

TEST(ReferenceEligibility, AFailedCountIsAnErrorNotAnOpenCap) {
  tvl::detect_test::MatchDb db;
  db.subject(1, "NULL");
  for (int i = 0; i < 3; ++i) reference(db, 1, blob_of(at_cosine(0.5f, 1)), "alternate:/p.jpg");
  // The count reads source_image_path; the reference query does not.
  db.exec("ALTER TABLE face_embeddings RENAME COLUMN source_image_path TO moved_path");
  // Three alternates are stored, so a count that fell back to zero on failure would let this
  // candidate past the cap.
  auto verdict = judge_reference_candidate(db.conn(), 1, blob_of(face_vector()), kModel);
  ASSERT_FALSE(verdict.ok());
  EXPECT_NE(verdict.error().full().find("source_image_path"), std::string::npos) << verdict.error().full();
}

TEST(ReferenceEligibility, AReferenceThatIsNotABlobIsAnError) {
  tvl::detect_test::MatchDb db;
  db.subject(1, "NULL");
  // The model version matches the candidate's, so the row is not passed over as another model's. A
  // blob of the wrong size is skipped in the table test, but a value of another type fails the
  // whole call.
  db.exec(
      "INSERT INTO face_embeddings (subject_id, embedding, model_version) VALUES (1, 'text', 'adaface_ir101_ft_v5')");
  EXPECT_FALSE(judge_reference_candidate(db.conn(), 1, blob_of(face_vector()), kModel).ok());
}

TEST(SubjectPrototypes, MeanDirectionAndNearestReference) {
  const std::vector<ReferenceEmbedding> refs = {
      {1, 7, at_cosine(0.6f, 1)},
      {2, 7, at_cosine(0.6f, 2)},  // as close to the prototype as reference 1
      {3, 8, face_vector()},
      {4, 7, std::vector<float>(3, 1.0f)},  // another length: left out of the sum
  };
  const auto out = subject_prototypes(refs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].subject_id, 7);
  EXPECT_EQ(out[0].nearest_reference_id, 1) << "equal similarity keeps the earlier reference";
  float norm = 0;
  for (float v : out[0].prototype) norm += v * v;
  EXPECT_NEAR(norm, 1.0f, 1e-5);
  // Two references at cosine 0.6 that lean along different axes sum to (1.2, 0.8, 0.8). Scaled to
  // length 1 that gives about 0.73 first, above either reference's 0.6, and about 0.49 for the
  // other two.
  EXPECT_GT(out[0].prototype[0], 0.6f);
  EXPECT_NEAR(out[0].prototype[1], out[0].prototype[2], 1e-7);
  EXPECT_EQ(out[1].nearest_reference_id, 3);
  EXPECT_TRUE(subject_prototypes({}).empty());
}
