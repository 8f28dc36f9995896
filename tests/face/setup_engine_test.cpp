// The setup hook's engine step: with no models beside the program, start-up
// logs one clear line and registers no engine; with models there, the engine
// is registered after the detector settings reconcile.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/setup.h"
#include "db/db_test_util.h"
#include "db/pool.h"
#include "db/settings.h"
#include "face/engine_status.h"
#include "face/local/install_layout.h"
#include "face/local/local_engine.h"
#include "platform/paths.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using tvl::db::test::LogCapture;
using tvl::face::local::loader::LocalEngine;

namespace {

// Runs the application's setup twice against the real folder beside the test program, first
// without a models folder and then with one made from copied files. Both runs have their own home,
// app and state, and read the log written since a mark taken just before setup. The order is
// fixed: the second run creates the folder whose absence the first one needs, and a guard removes
// it at the end.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  // The search resumes one character after a match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(SetupEngineStep, WithoutModelsStartsAndLogsOneLine) {
  const auto program = tvl::face::local::loader::program_dir();
  ASSERT_TRUE(program.has_value());
  const fs::path models = *program / "models";
  // Checked before anything is created, so the folder deleted at the end is one this test made.
  ASSERT_FALSE(fs::exists(models)) << "this test needs no models folder beside " << *program;

  auto& log = LogCapture::get();
  {
    // These objects end with the block, so nothing of this run's state is left when the second
    // starts.
    tvl::test::ScopedHome home;
    tvl::test::RecordingApp app;
    tvl::StateRegistry state;
    const auto mark = log.mark();
    tvl::app_setup(app, state);
    // Part of setup finishes after app_setup returns; reading the log or the state before this
    // wait could miss its results.
    tvl::wait_for_setup_tail();
    const std::string logged = log.since(mark);
    EXPECT_EQ(count_of(logged, "local face engine unavailable — VPS path only: "), 1u) << logged;
    const fs::path data_models = *tvl::paths::roaming_data_dir() / "models";
    EXPECT_NE(logged.find("local face engine unavailable — VPS path only: model files not found — no models folder "
                          "at " +
                          data_models.string() + " or " + models.string()),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("tarnsvale_local_lib::face::local::loader"), std::string::npos) << logged;
    EXPECT_EQ(LocalEngine::state(state), nullptr);
    // The database pool is registered all the same: a missing engine does not stop the rest of
    // setup.
    EXPECT_NE(state.try_get<tvl::db::DbPool>(), nullptr);
    // The status says so, and where the user's models go.
    const auto* status = tvl::face::EngineStatus::state(state);
    ASSERT_NE(status, nullptr);
    const auto snapshot = status->snapshot();
    EXPECT_EQ(snapshot.phase, tvl::face::EnginePhase::Unavailable);
    EXPECT_EQ(snapshot.put_folder, data_models);
    EXPECT_EQ(tvl::face::unavailable_line(snapshot),
              "The face detector and face recogniser models are missing — put tvl_face_det_v1.onnx and "
              "tvl_face_rec_v0.onnx in " +
                  data_models.string() + ", then restart Tarnsvale Veverur.");
  }

  // Models beside the program, found without any working-folder walk.
  fs::create_directories(models);
  for (const char* file : {"tvl_face_det_v1.onnx", "adaface_ir101_ft_v4.onnx"}) {
    fs::copy_file(tvl::test::build_path(TVL_TEST_MODELS) / file, models / file);
  }
  // The destructor also runs when a failed assertion returns early. It is declared before home,
  // app and state, and locals are destroyed in reverse order, so the folder goes only after the
  // state that holds the engine.
  struct RemoveModels {
    fs::path dir;
    ~RemoveModels() { fs::remove_all(dir); }
  } cleanup{models};
  tvl::test::ScopedHome home;
  tvl::test::RecordingApp app;
  tvl::StateRegistry state;
  const auto mark = log.mark();
  tvl::app_setup(app, state);
  tvl::wait_for_setup_tail();
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("local face engine ready — detector: tvl_face_det_v1, accelerated: false"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("face detector scrfd -> tvl_face_det_v1: detection_quality_threshold 0.70 -> 0.50, 0 face "
                        "focus score(s) marked for rescan"),
            std::string::npos)
      << logged;
  auto* engine = LocalEngine::state(state);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(tvl::face::EngineStatus::state(state), nullptr);
  EXPECT_EQ(tvl::face::EngineStatus::state(state)->snapshot().phase, tvl::face::EnginePhase::Loaded);
  // The id is the name of the copied recogniser file without its extension.
  EXPECT_EQ(engine->recognizer_model_id(), "adaface_ir101_ft_v4");
  auto* pool = state.try_get<tvl::db::DbPool>();
  ASSERT_NE(pool, nullptr);
  // Read back from the database, so this checks what was stored and not only what was logged. ok()
  // tells that the query worked; the optional inside tells whether the row exists.
  auto applied = pool->write([](tvl::db::Connection& c) { return tvl::db::read_setting(c, "face_detector_applied"); });
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(*applied, std::optional<std::string>("tvl_face_det_v1"));
}

}  // namespace
