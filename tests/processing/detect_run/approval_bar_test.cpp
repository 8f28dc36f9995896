// The approval bar after a restart: computed again from the stored
// references, it is the bar the last run (with its job's own thresholds) or
// the last headshot indexing named, whichever came later.
#include "processing/detect_run/approval_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "face/engine_status.h"
#include "processing/detect_run/run.h"
#include "processing/detect_run/run_fixture.h"

namespace tvl::detect_run_test {
namespace {

using tvl::processing::detect::restored_approval_bar;

// Three people of the job, one of the organization off its roster and one
// of another organization, each with references near the square face.
std::string run_job(RunFixture& f) {
  const auto face = f.square_embedding();
  f.subject(10, "'7'");
  f.subject(11);
  f.subject(12);
  f.subject(20, "NULL", false);
  f.subject(30, "NULL", false, 2);
  f.reference(10, at_cosine_to(face, 0.45f, 3));
  f.reference(10, at_cosine_to(face, 0.40f, 4));
  f.reference(11, at_cosine_to(face, 0.20f, 5));
  f.reference(12, at_cosine_to(face, 0.10f, 6));
  f.reference(20, at_cosine_to(face, 0.15f, 7));
  f.reference(30, at_cosine_to(face, 0.30f, 8));
  // The job's own level (0.35): a restart that read the setting (0.30)
  // instead would name another auto threshold.
  f.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('auto_stamp_threshold', '0.30')");
  f.exec("UPDATE jobs SET confidence_level = 'low' WHERE id = 1");
  f.add_photo("a.jpg");
  auto status = std::make_shared<tvl::face::EngineStatus>();
  f.state().manage(status);
  auto result = tvl::processing::detect::run_detect_job(f.app(), f.state(), f.pool(), 1);
  EXPECT_TRUE(result.ok()) << result.error().full();
  return status->snapshot().approval_bar;
}

tvl::processing::detect::RecogniserName recogniser(RunFixture& f) {
  static std::string file;
  file = f.engine()->recognizer_path().filename().string();
  return {f.engine()->recognizer_model_id(), file};
}

TEST(ApprovalBar, ARestartNamesTheLastRunsBar) {
  RunFixture f;
  const std::string ran = run_job(f);
  ASSERT_NE(ran.find("auto threshold 0.350"), std::string::npos) << ran;
  EXPECT_EQ(ran.rfind("0.430, or 0.390 with a worn number confirming — nothing else confirms while team colour "
                      "boosting is off (floor 0.390 and sure bar 0.430 of the recogniser tvl_face_rec_v0.onnx "
                      "(model id adaface_ir101_ft_v5): ",
                      0),
            0u)
      << ran;
  // The restart opens the catalog afresh: nothing of the run's process.
  auto reopened = db::open_pool(f.dir() / "t.db");
  ASSERT_TRUE(reopened.ok()) << reopened.error().full();
  EXPECT_EQ(restored_approval_bar(**reopened, recogniser(f)), std::optional<std::string>(ran));
}

TEST(ApprovalBar, TheLaterOfTheLastRunAndTheLastIndexingNamesIt) {
  enum class Named { Nothing, TheRun, TheOrganization };
  struct Case {
    const char* label;
    const char* indexed_at;  // a reference of organization 2 added then; null for none
    bool run;
    Named named;
  };
  const std::vector<Case> cases = {
      {"indexing before the run", "2001-01-01 00:00:00", true, Named::TheRun},
      {"indexing after the run", "2999-01-01 00:00:00", true, Named::TheOrganization},
      {"indexing alone", "2001-01-01 00:00:00", false, Named::TheOrganization},
      {"neither", nullptr, false, Named::Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunFixture f;
    const std::string ran = c.run ? run_job(f) : std::string();
    if (c.indexed_at != nullptr) {
      f.subject(31, "NULL", false, 2);
      f.reference(31, at_cosine_to(f.square_embedding(), 0.2f, 9));
      f.exec(std::string("UPDATE face_embeddings SET created_at = '") + c.indexed_at + "' WHERE subject_id = 31");
    }
    const auto bar = restored_approval_bar(f.pool(), recogniser(f));
    if (c.named == Named::Nothing) {
      EXPECT_EQ(bar, std::nullopt);
    } else if (c.named == Named::TheRun) {
      EXPECT_EQ(bar, std::optional<std::string>(ran));
    } else {
      ASSERT_TRUE(bar.has_value());
      // Organization 2's one or two people: too few pairs to calibrate.
      EXPECT_TRUE(bar->ends_with("impostor pairs, too few to calibrate) (organization 2)")) << *bar;
    }
  }
}

// References of another recogniser call for nothing: a restart after a
// model change names no bar until this recogniser's references exist.
TEST(ApprovalBar, OtherRecognisersReferencesNameNoBar) {
  RunFixture f;
  f.subject(10);
  f.reference(10, f.square_embedding(), "adaface_ir101_ft_v2");
  EXPECT_EQ(restored_approval_bar(f.pool(), recogniser(f)), std::nullopt);
}

}  // namespace
}  // namespace tvl::detect_run_test
