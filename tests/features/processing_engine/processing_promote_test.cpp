// Promotion of a detected face to an alternate reference through the real
// dispatcher on a real database, with an engine loaded from the generated
// fixture models: the refusals and their texts, the cap of three with and
// without eviction, a refused face that must not cost the subject the
// evicted reference, a repeated promotion, the stored row and its thumbnail.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "face/engine_fixtures.h"
#include "face/local/embedding_blob.h"
#include "face/local/local_engine.h"
#include "face/photo_fixtures.h"
#include "imaging/decode.h"
#include "processing/thumbnails/reference_thumbs.h"
#include "support/org_fixture.h"

namespace tvl::commands::test {
namespace {

namespace fs = std::filesystem;
using face::local::loader::LocalEngine;

// The unit vector of `a` plus `t` times axis `b`.
std::vector<float> mix(std::size_t a, std::size_t b, float t) {
  // The 512 entries are one embedding's length. The add on axis `b`, rather than an assignment,
  // lets axis() reuse this with a == b and t = 0, where v[a] stays 1 and the norm is 1. For two
  // different axes the result is a true unit vector, so a dot product is a cosine: mix(0, 1, 0.6)
  // against axis(0) gives 1 / sqrt(1.36), about 0.86.
  std::vector<float> v(512, 0.0f);
  v[a] = 1.0f;
  v[b] += t;
  const float n = std::sqrt(1.0f + t * t);
  for (float& x : v) x /= n;
  return v;
}
std::vector<float> axis(std::size_t a) { return mix(a, a, 0.0f); }

// Sets up the rows a promotion needs (org, subject, job and a photo on disk) but no engine and no
// reference. Promote adds both, while the test on PromoteBase itself relies on their absence.
class PromoteBase : public OrgCommands {
 protected:
  void SetUp() override {
    OrgCommands::SetUp();
    const auto org_id = org("Harbour");
    ana_ = subject(org_id, "P1", "Ana");
    job_ = job(org_id, "J1");
    const fs::path path = dir_.path() / "game.jpg";
    // The square matches the box that detection() stores as fractions: 0.33 of 900 is 297, close
    // to 300, and 0.25 and 0.5 of 600 are 150 and 300. Change the two together, or the box no
    // longer lies on the drawn face.
    face::test::write_jpeg(path, face::test::square_photo(900, 600, {300, 150, 300, 300}));
    photo_ = job_photo(job_, path.string());
  }

  std::int64_t detection(std::optional<std::vector<float>> face, std::optional<std::int64_t> subject) {
    // Without a face the row gets a placeholder blob instead of an embedding. As match_source is
    // 'confirmed' for every row made here, that blob is all that sets the jersey-number case apart
    // from the others.
    const db::Blob blob = face ? face::local::pipeline::embedding_to_blob(*face).value() : db::Blob{0};
    return pool_->write([&](db::Connection& c) {
      auto r = c.execute(
          "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, "
          "match_source) VALUES (?1, 0.33, 0.25, 0.33, 0.5, ?2, ?3, 'confirmed')",
          {photo_, blob, subject});
      // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has to
      // return the row id.
      EXPECT_TRUE(r.ok()) << r.error().full();
      return c.last_insert_rowid();
    });
  }
  // The caller picks the creation time and the model label because tests depend on both: the time
  // decides which alternate counts as oldest, the label whether a reference is compared with the
  // face at all.
  void reference(const std::vector<float>& v, const std::string& source, const std::string& created,
                 const std::string& model) {
    pool_->write([&](db::Connection& c) {
      auto r = c.execute(
          "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, quality_score, created_at, "
          "model_version) VALUES (?1, ?2, ?3, NULL, ?4, ?5)",
          {ana_, face::local::pipeline::embedding_to_blob(v).value(), source, created, model});
      EXPECT_TRUE(r.ok()) << r.error().full();
    });
  }
  Json promote(std::int64_t detection_id, bool auto_evict) {
    return ok("processing_promote_face_as_reference", {{"detectionId", detection_id}, {"autoEvict", auto_evict}});
  }
  std::string refused(std::int64_t detection_id, bool auto_evict) {
    return fails("processing_promote_face_as_reference", {{"detectionId", detection_id}, {"autoEvict", auto_evict}});
  }
  // The sources of Ana's alternates, oldest first.
  std::vector<std::string> alternates() {
    return pool_->write([&](db::Connection& c) {
      std::vector<std::string> out;
      // Only sources with the alternate prefix are listed, so the headshot never appears. The id
      // breaks ties between rows with the same created_at, which keeps the order stable for
      // promotions made in quick succession.
      auto rows = c.query(
          "SELECT source_image_path FROM face_embeddings WHERE subject_id = ?1 AND source_image_path LIKE "
          "'alternate:%' ORDER BY created_at, id",
          {ana_});
      for (const auto& r : rows.value()) out.push_back(r.text_at(0).value_or(""));
      return out;
    });
  }
  static std::string alt(std::int64_t detection_id) { return fmt::format("alternate:detection_id={}", detection_id); }

  tvl::test::ScopedHome home_;
  std::int64_t ana_ = 0, job_ = 0, photo_ = 0;
};

// Adds a loaded engine and one headshot reference on axis 0. The tests choose faces by their angle
// to that axis: the same axis is a near copy, another axis is a stranger with cosine 0, and a mix
// with 0.6 is accepted.
class Promote : public PromoteBase {
 protected:
  void SetUp() override {
    PromoteBase::SetUp();
    // Must stand before the load, and lasts until SetUp returns, so that the detector comes from
    // the models_ configuration and not from a variable set on the machine.
    face::test::ScopedEnv env(face::local::loader::kFaceDetectorVar, std::nullopt);
    auto engine = LocalEngine::load(models_.config());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    // The model id is read before the engine is moved into the state on the next line. References
    // have to carry exactly this label to count for the loaded recogniser.
    model_ = std::string(engine.value()->recognizer_model_id());
    ASSERT_TRUE(LocalEngine::manage(harness_.state(), std::move(engine).value()));
    reference(axis(0), "headshot.jpg", "2026-01-01 00:00:00", model_);
  }
  // Three alternates near the headshot, each a little apart from the others.
  void three_alternates() {
    // Each vector scores about 0.86 against the headshot and 1 / 1.36, about 0.74, against the
    // other two. The dates rise with i, so alt(1001) is the oldest and the first that an eviction
    // would take.
    for (int i = 1; i <= 3; ++i)
      reference(mix(0, i, 0.6f), alt(1000 + i), fmt::format("2026-02-0{} 00:00:00", i), model_);
  }

  face::test::ModelsDir models_{{"bright_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}};
  std::string model_;
};

TEST_F(Promote, RefusalsChangeNothing) {
  const auto jersey = detection(std::nullopt, ana_);
  // This face would be good enough for promotion, as the same mix is accepted in the next test, so
  // the missing subject is the only ground for refusal.
  const auto nobody = detection(mix(0, 9, 0.6f), std::nullopt);
  const auto poor = detection(axis(7), ana_);
  const auto copy = detection(axis(0), ana_);
  struct Case {
    const char* label;
    std::int64_t detection;
    std::string error;
  };
  const Case cases[] = {
      {"no such detection", 999999, "detection 999999 not found"},
      {"no subject", nobody, fmt::format("detection {} has no matched subject", nobody)},
      {"a jersey-number match", jersey, "No face to use as a reference: this match came from a jersey number."},
      {"far from the subject", poor,
       "Poor reference: this face doesn't look much like this person's other references."},
      {"a near copy", copy,
       "Already covered: this face is nearly identical to one of this person's references, so adding it wouldn't "
       "help matching."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Eviction is allowed in every case, so none of these refusals can be put down to the cap. The
    // count stays at 1, which is the headshot from SetUp.
    EXPECT_EQ(refused(c.detection, true), c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1);
  }
  // The near copy also fails when autoEvict is left out of the arguments. Only the failure is
  // checked here, not its text.
  EXPECT_FALSE(call("processing_promote_face_as_reference", {{"detectionId", copy}}).ok);
}

TEST_F(Promote, StoresTheAlternateWithItsThumbnailOnce) {
  const auto d = detection(mix(0, 9, 0.6f), ana_);
  const auto id = promote(d, false).get<std::int64_t>();
  // Promoting the same detection twice returns the first row's id instead of adding a second row:
  // the count of 2 is the headshot plus one alternate.
  EXPECT_EQ(promote(d, false), id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 2);
  // The stored row is compared as one line of text: the 1 says that quality_score is NULL, and
  // 2048 is 512 floats of 4 bytes each.
  EXPECT_EQ(pool_->write([&](db::Connection& c) {
    auto r = c.query_row(
        "SELECT subject_id, source_image_path, quality_score IS NULL, model_version, length(embedding) FROM "
        "face_embeddings WHERE id = ?1",
        {id});
    const auto& row = *r.value();
    return fmt::format("{} {} {} {} {}", *row.int_at(0), *row.text_at(1), *row.int_at(2), *row.text_at(3),
                       *row.int_at(4));
  }),
            fmt::format("{} {} 1 {} 2048", ana_, alt(d), model_));

  const auto thumb = ::tvl::processing::thumbnails::ref_thumb_path(id);
  ASSERT_TRUE(thumb.ok());
  EXPECT_TRUE(fs::exists(*thumb)) << thumb->string();
  EXPECT_EQ(thumb->filename(), fmt::format("{}.jpg", id));
  auto image = imaging::open_oriented(thumb->string());
  ASSERT_TRUE(image.ok()) << image.error().full();
  // The longer side is checked because the thumbnail need not be square.
  EXPECT_EQ(std::max(image->width, image->height), 256u);

  // Rejecting the face drops its alternate; promoting again makes a new one.
  ok("processing_reject_face", {{"detectionId", d}});
  EXPECT_TRUE(alternates().empty());
  // A strictly greater id means that the dropped row's id is not handed out again, although it was
  // the highest in the table. A plain SQLite rowid table would reuse it.
  EXPECT_GT(promote(d, false).get<std::int64_t>(), id);
}

TEST_F(Promote, CapOfThreeWithEvictionOfTheOldest) {
  // Two rows with fixed dates fill the list up to one below the cap; 1001 is the older and so the
  // one evicted at the end.
  reference(mix(0, 1, 0.6f), alt(1001), "2026-02-01 00:00:00", model_);
  reference(mix(0, 2, 0.6f), alt(1002), "2026-02-02 00:00:00", model_);
  const auto third = detection(mix(0, 3, 0.6f), ana_);
  promote(third, false);  // two alternates: room for one more
  EXPECT_EQ(alternates(), (std::vector<std::string>{alt(1001), alt(1002), alt(third)}));

  // This face sits as far from the headshot as the accepted third one and has its own axis, so
  // only the cap can refuse it.
  const auto fourth = detection(mix(0, 4, 0.6f), ana_);
  EXPECT_EQ(refused(fourth, false), "AT_REFERENCE_CAP");
  EXPECT_EQ(alternates().size(), 3u);
  // The face already promoted answers its id even at the cap.
  EXPECT_TRUE(promote(third, false).is_number_integer());

  // With eviction allowed the count stays at three: 1001 goes and the new face is appended. The
  // tie-break in alternates() keeps the third before the fourth if both carry the same time.
  promote(fourth, true);
  EXPECT_EQ(alternates(), (std::vector<std::string>{alt(1002), alt(third), alt(fourth)}));
}

TEST_F(Promote, ARefusedFaceKeepsTheReferenceEvictedForIt) {
  three_alternates();
  // Axis 8 is at right angles to the headshot and to all three alternates, which use axes 0 to 3.
  // The subject is at the cap, so the call needs both an eviction and a passing face, and the
  // second one fails.
  const auto poor = detection(axis(8), ana_);
  EXPECT_EQ(refused(poor, true), "Poor reference: this face doesn't look much like this person's other references.");
  // The whole list is compared, with 1001 still in it; a size check alone would not show which
  // references survived.
  EXPECT_EQ(alternates(), (std::vector<std::string>{alt(1001), alt(1002), alt(1003)}));
}

TEST_F(Promote, AnyFaceServesASubjectWithoutReferencesOfTheModel) {
  // Removes the headshot from SetUp, so that the only reference left is the one stored under
  // another model's label.
  exec("DELETE FROM face_embeddings");
  reference(axis(0), "old-model.jpg", "2026-01-01 00:00:00", "adaface_ir101_webface12m");
  // Axis 5 has cosine 0 with the stored vector and would be refused as a poor reference if the
  // other model's row were compared. Success shows that the row is left out.
  const auto d = detection(axis(5), ana_);
  EXPECT_TRUE(promote(d, false).is_number_integer());
  EXPECT_EQ(alternates(), (std::vector<std::string>{alt(d)}));
}

// Without the engine the recogniser model is unknown: no guessed label.
TEST_F(PromoteBase, RefusedWhileTheModelsLoad) {
  // The detection has a face and a subject, so the engine that was never loaded is the only thing
  // missing.
  const auto d = detection(axis(0), ana_);
  EXPECT_EQ(refused(d, false), "Face models are still loading — give it a moment, then try again.");
  // Zero rather than one, since PromoteBase stores no headshot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 0);
}

}  // namespace
}  // namespace tvl::commands::test
