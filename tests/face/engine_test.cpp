// The inference engine on tiny models made by tests/fixtures/make_onnx_models.py
// with the real file names and layouts, run by the real ONNX Runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/db_test_util.h"
#include "engine_fixtures.h"
#include "face/local/local_engine.h"
#include "face/local/model_files.h"
#include "face/ort/library.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using tvl::db::test::LogCapture;
using tvl::face::local::loader::LoadConfig;
using tvl::face::local::loader::LocalEngine;
using tvl::face::ort::Tensor;
using tvl::face::test::kFixtures;
using tvl::face::test::kInstalledRuntime;
using tvl::face::test::ModelsDir;
using tvl::face::test::ScopedEnv;

namespace {

// The position in this list does not decide the choice. With the whole list on disk the first case
// still expects the own detector and the recogniser reported as adaface_ir101_ft_v5.
const std::vector<std::string> kAllModels = {
    "tvl_face_det_v1.onnx",     "scrfd_10g_bnkps.onnx",     "tvl_face_rec_v0.onnx",     "adaface_ir101_ft_v5.onnx",
    "adaface_ir101_ft_v4.onnx", "adaface_ir101_ft_v3.onnx", "adaface_ir101_ft_v2.onnx", "adaface_ir101_webface12m.onnx",
    "color_region_v0.onnx",     "tvl_jersey_det_v1.onnx",   "tvl_jersey_read_v1.onnx"};

// One load attempt. A case that fills `error` ends at the message check, so the fields after it
// keep their defaults and are not looked at.
struct EnvCase {
  const char* label;
  std::vector<std::string> files;
  // nullopt stands for no switch given, which the cases treat like a request for the own detector.
  std::optional<std::string> face_detector;
  // Expected outcome: an error beginning with `error`, or the choices below.
  std::string error;
  std::string detector = {};
  std::string recognizer_session = {};
  // Place in the order of preference that the cases pin down: v5 is 0, v4 is 1, v3 is 2, v2 is 3
  // and webface12m is 4. It counts candidates, not files found, so v4 alone still reports 1.
  std::size_t recognizer_index = 0;
  std::string model_id = {};
  bool warns_missing_detector = false;
};

// The switch is matched after trimming blanks but with its case kept: " scrfd " selects scrfd,
// while "SCRFD" and the value with a stray byte fall back to the own detector without a warning. A
// detector that was asked for but is not on disk gives way to the other one, and that does warn.
TEST(LocalEngineLoad, ChoosesDetectorAndRecogniserByFilesAndSwitches) {
  // Both detectors but a single recogniser, third in the order, so the expected index is 2
  // although it is the sole recogniser file present.
  const std::vector<std::string> scrfd_only_rec = {"scrfd_10g_bnkps.onnx", "tvl_face_det_v1.onnx",
                                                   "adaface_ir101_ft_v3.onnx"};
  const std::vector<EnvCase> cases = {
      {"all files, no switch", kAllModels, std::nullopt, "", "tvl_face_det_v1", "adaface_ir101_ft_v5", 0,
       "adaface_ir101_ft_v5"},
      {"blank-padded scrfd", kAllModels, " scrfd ", "", "scrfd", "adaface_ir101_ft_v5", 0, "adaface_ir101_ft_v5"},
      {"SCRFD in capitals", kAllModels, "SCRFD", "", "tvl_face_det_v1", "adaface_ir101_ft_v5", 0,
       "adaface_ir101_ft_v5"},
      {"own detector by name", kAllModels, "tvl_face_det_v1", "", "tvl_face_det_v1", "adaface_ir101_ft_v5", 0,
       "adaface_ir101_ft_v5"},
      {"not UTF-8", kAllModels, "scrfd\xff", "", "tvl_face_det_v1", "adaface_ir101_ft_v5", 0, "adaface_ir101_ft_v5"},
      {"scrfd wanted but missing",
       {"tvl_face_det_v1.onnx", "adaface_ir101_ft_v4.onnx"},
       "scrfd",
       "",
       "tvl_face_det_v1",
       "adaface_ir101_ft_v4",
       1,
       "adaface_ir101_ft_v4",
       true},
      {"own wanted but missing",
       {"scrfd_10g_bnkps.onnx", "adaface_ir101_ft_v2.onnx"},
       std::nullopt,
       "",
       "scrfd",
       "adaface_ir101_ft_v2",
       3,
       "adaface_ir101_ft_v2",
       true},
      {"v5 file alone counts as index 0",
       {"tvl_face_det_v1.onnx", "adaface_ir101_ft_v5.onnx"},
       std::nullopt,
       "",
       "tvl_face_det_v1",
       "adaface_ir101_ft_v5",
       0,
       "adaface_ir101_ft_v5"},
      {"only webface12m",
       {"tvl_face_det_v1.onnx", "adaface_ir101_webface12m.onnx"},
       std::nullopt,
       "",
       "tvl_face_det_v1",
       "adaface_ir101_webface12m",
       4,
       "adaface_ir101_webface12m"},
      {"first recogniser in table order", scrfd_only_rec, "scrfd", "", "scrfd", "adaface_ir101_ft_v3", 2,
       "adaface_ir101_ft_v3"},
      {"no detector file", {"tvl_face_rec_v0.onnx"}, "scrfd", "model files not found — no face detector in"},
      {"no recogniser file",
       {"tvl_face_det_v1.onnx", "scrfd_10g_bnkps.onnx"},
       std::nullopt,
       "model files not found — no face recogniser in"},
  };
  // The capture is one object shared by the tests, so text from earlier loads may still be in it.
  // Taking a mark before the load and reading from there ties the text to the current case.
  auto& log = LogCapture::get();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModelsDir models(c.files);
    // Declared inside the loop body, so the setting lives for one case and the next one starts
    // from its own value.
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, c.face_detector);
    // Keeps a CPU switch set in the shell that runs the tests from influencing these loads.
    ScopedEnv cpu(tvl::face::local::loader::kDetectorCpuVar, std::nullopt);
    const auto mark = log.mark();
    auto engine = LocalEngine::load(models.config());
    const std::string logged = log.since(mark);
    if (!c.error.empty()) {
      ASSERT_FALSE(engine.ok());
      // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
      // test. The rest of the message, which goes on with the folder, changes with the temporary
      // directory.
      EXPECT_EQ(engine.error().message().rfind(c.error, 0), 0u) << engine.error().message();
      continue;
    }
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    // The first star opens the result, the second the pointer it holds. The result has to be known
    // good before either is used.
    LocalEngine& e = **engine;
    EXPECT_EQ(e.detector_name(), c.detector);
    EXPECT_EQ(e.detector_is_scrfd(), c.detector == "scrfd");
    EXPECT_EQ(e.detector_path().filename(), c.detector == "scrfd" ? "scrfd_10g_bnkps.onnx" : "tvl_face_det_v1.onnx");
    EXPECT_EQ(e.recognizer().name(), c.recognizer_session);
    EXPECT_EQ(e.recognizer_index(), c.recognizer_index);
    EXPECT_EQ(e.recognizer_model_id(), c.model_id);
    // This runtime has the CPU provider only.
    EXPECT_FALSE(e.detector_accelerated());
    // Searches for the bare phrase rather than the full line, so an unexpected warning about
    // either detector also fails a case that should load quietly.
    const bool warned = logged.find(" wanted but ") != std::string::npos;
    EXPECT_EQ(warned, c.warns_missing_detector) << logged;
    if (c.warns_missing_detector) {
      // The case stores the detector that was loaded, and with a warning that is the substitute.
      // The wanted one is therefore the other: a loaded scrfd means tvl_face_det_v1 was looked for
      // and not found.
      const std::string wanted = c.detector == "scrfd" ? "tvl_face_det_v1" : "scrfd";
      const std::string file = c.detector == "scrfd" ? "tvl_face_det_v1.onnx" : "scrfd_10g_bnkps.onnx";
      EXPECT_NE(logged.find("LocalEngine: " + wanted + " wanted but " + file + " is missing — loading " + c.detector),
                std::string::npos)
          << logged;
    }
  }
}

// What the user is told to put where: the detector the engine looks for,
// and a refused file by its own name.
TEST(LocalEngineLoad, RolesNameTheFilesTheEngineWants) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
    std::optional<std::string> face_detector;
    // Index into the roles that load fills in: 0 is the detector, 1 the recogniser.
    std::size_t role;
    std::string file;
    std::string reason_start;  // of a refused role
  };
  // An entry of the form "corrupt.onnx=tvl_face_rec_v0.onnx" puts the fixture on the left into the
  // models folder under the name on the right, so a broken file turns up where a real model is
  // expected.
  const std::vector<Case> cases = {
      {"no detector, none asked for", {"tvl_face_rec_v0.onnx"}, std::nullopt, 0, "tvl_face_det_v1.onnx", ""},
      {"no detector, scrfd asked for", {"tvl_face_rec_v0.onnx"}, "scrfd", 0, "scrfd_10g_bnkps.onnx", ""},
      {"a recogniser that is no model",
       {"tvl_face_det_v1.onnx", "corrupt.onnx=tvl_face_rec_v0.onnx"},
       std::nullopt,
       1,
       "tvl_face_rec_v0.onnx",
       "session creation failed for tvl_face_rec_v0.onnx: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModelsDir models(c.files);
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, c.face_detector);
    std::vector<tvl::face::ModelRole> roles;
    // The roles are handed back through the second argument, since a failed load has no engine to
    // ask. They must be filled in on failure too.
    auto engine = LocalEngine::load(models.config(), &roles);
    ASSERT_FALSE(engine.ok());
    // Stops the test before an index past the end; a size of 1 would not do for role 1.
    ASSERT_GT(roles.size(), c.role);
    EXPECT_EQ(roles[c.role].file, c.file);
    // An empty reason marks a case where the file is absent. A file that is present but cannot be
    // opened has to be reported as Refused, with the reason kept.
    if (c.reason_start.empty()) {
      EXPECT_EQ(roles[c.role].state, tvl::face::ModelState::Missing);
      continue;
    }
    EXPECT_EQ(roles[c.role].state, tvl::face::ModelState::Refused);
    EXPECT_EQ(roles[c.role].reason.rfind(c.reason_start, 0), 0u) << roles[c.role].reason;
    // The recogniser in tvl_face_rec_v0.onnx is otherwise reported under an adaface name. The user
    // has to see the name of the file on disk, so that other name must not leak into the message.
    EXPECT_EQ(engine.error().message().find("adaface"), std::string::npos) << engine.error().message();
  }
}

TEST(LocalEngineLoad, OptionalModelsAreLoggedAndNeverFailTheLoad) {
  auto& log = LogCapture::get();
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    // The two jersey models count as a pair: with one missing or broken, neither is offered.
    bool jersey;
    bool color_region;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"both jersey models and the colour model",
       {"tvl_jersey_det_v1.onnx", "tvl_jersey_read_v1.onnx", "color_region_v0.onnx"},
       true,
       true,
       {"jersey OCR ready: yolo=", "color_region model ready: "}},
      {"one jersey model only",
       {"tvl_jersey_det_v1.onnx"},
       false,
       false,
       {"jersey OCR models not found in ", " — OCR boost will be unavailable", "color_region_v0.onnx not in "}},
      {"corrupt colour model",
       {"corrupt.onnx=color_region_v0.onnx"},
       false,
       false,
       {"failed to load color_region_v0.onnx: session creation failed for color_region_v0.onnx: "
        "CreateSessionFromArray: "}},
      {"corrupt jersey reader",
       {"tvl_jersey_det_v1.onnx", "corrupt.onnx=tvl_jersey_read_v1.onnx"},
       false,
       false,
       {"failed to load tvl_jersey_read_v1.onnx: session creation failed for tvl_jersey_read_v1.onnx: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The smallest set that loads, one detector and one recogniser. Whatever a case adds is
    // optional, so the load has to succeed even when the added file is corrupt.
    std::vector<std::string> files = {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"};
    files.insert(files.end(), c.extra.begin(), c.extra.end());
    ModelsDir models(files);
    const auto mark = log.mark();
    auto engine = LocalEngine::load(models.config());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    const std::string logged = log.since(mark);
    EXPECT_EQ((*engine)->has_jersey_models(), c.jersey);
    EXPECT_EQ((*engine)->jersey_reader() != nullptr, c.jersey);
    EXPECT_EQ((*engine)->color_region() != nullptr, c.color_region);
    // The path follows the loaded model, not the file: with the corrupt colour model the file
    // exists on disk, yet no path may be reported.
    EXPECT_EQ((*engine)->color_region_path().has_value(), c.color_region);
    for (const auto& text : c.logged) EXPECT_NE(logged.find(text), std::string::npos) << text << "\n" << logged;
  }
}

TEST(LocalEngineLoad, RuntimeLibraryMustBeFoundAndCurrent) {
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
  LoadConfig missing = models.config();
  // Points at a folder that does not exist, while the models themselves are present. The failure
  // can then come from the runtime library alone.
  missing.installed_runtime = models.path() / "nowhere" / "libonnxruntime.so";
  auto& log = LogCapture::get();
  const auto mark = log.mark();
  auto engine = LocalEngine::load(missing);
  ASSERT_FALSE(engine.ok());
  // The load must stay silent here and leave the reporting to its caller; a line logged inside it
  // would show the same failure twice.
  EXPECT_EQ(log.since(mark), "") << "the error is the one line start-up logs";
  EXPECT_EQ(engine.error().message().rfind("model files not found — no libonnxruntime.so in ", 0), 0u)
      << engine.error().message();
  EXPECT_NE(engine.error().message().find("scripts/fetch-onnxruntime.sh"), std::string::npos);

  // A library in the models folder wins over the installed one.
  EXPECT_EQ(tvl::face::local::loader::runtime_library(missing), missing.installed_runtime);
  // The copied file is no library at all, yet the next check expects its path. The choice between
  // the two places goes by presence, and contents matter when the library is opened.
  fs::copy_file(kFixtures / "corrupt.onnx", models.path() / "libonnxruntime.so");
  EXPECT_EQ(tvl::face::local::loader::runtime_library(missing), models.path() / "libonnxruntime.so");

  // Opens a real but outdated runtime. The refusal has to name both the version found and the API
  // version needed, so the message can be acted on.
  auto old = tvl::face::ort::Library::open(tvl::test::build_path(TVL_OLD_ORT));
  ASSERT_FALSE(old.ok());
  EXPECT_NE(old.error().message().find("ONNX Runtime 1.10.0 at "), std::string::npos) << old.error().message();
  EXPECT_NE(old.error().message().find(" is older than API version 29 of this build"), std::string::npos)
      << old.error().message();
  // The same corrupt file, now actually opened: it has to come back as an error from the loading
  // step, before any version is compared.
  auto not_a_library = tvl::face::ort::Library::open(models.path() / "libonnxruntime.so");
  ASSERT_FALSE(not_a_library.ok());
  EXPECT_EQ(not_a_library.error().message().rfind("loading ", 0), 0u) << not_a_library.error().message();
}

TEST(LocalEngineLoad, DetectorCpuSwitchForcesTheCpuForAnyValue) {
  auto& log = LogCapture::get();
  // What counts is that the variable is set, not what it says. "0" and the empty string therefore
  // force the CPU just as "1" does.
  for (const char* value : {"0", "", "1"}) {
    SCOPED_TRACE(value);
    ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
    ScopedEnv cpu(tvl::face::local::loader::kDetectorCpuVar, std::string(value));
    const auto mark = log.mark();
    auto engine = LocalEngine::load(models.config());
    ASSERT_TRUE(engine.ok()) << engine.error().full();
    // This would hold without the switch as well, because the test runtime offers no accelerator.
    // The log line checked next is what shows that the switch was seen.
    EXPECT_FALSE((*engine)->detector_accelerated());
    EXPECT_NE(log.since(mark).find("LocalEngine: tvl_face_det_v1 detector forced to CPU EP (TVL_DETECTOR_CPU set)"),
              std::string::npos);
  }
}

TEST(LocalEngineRun, SessionsRunAndOutputsAreCheckedBeforeAnyRead) {
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx", "color_region_v0.onnx"});
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  LocalEngine& e = **engine;

  // Shape and value count have to agree: 3 x 112 x 112 = 37632 floats.
  Tensor face{{1, 3, 112, 112}, std::vector<float>(3 * 112 * 112, 0.5f)};
  auto out = e.recognizer().run(std::span(&face, 1));
  ASSERT_TRUE(out.ok()) << out.error().full();
  ASSERT_EQ(out->size(), 1u);
  const auto& embedding = out->front();
  EXPECT_EQ(embedding.name, "embedding");
  EXPECT_EQ(embedding.shape, (std::vector<std::int64_t>{1, 512}));
  ASSERT_EQ(embedding.values.size(), 512u);
  // The same number the input was filled with, so a value that never passed through the model
  // would be noticed.
  EXPECT_FLOAT_EQ(embedding.values[0], 0.5f);
  const std::int64_t want[] = {1, 512};
  EXPECT_TRUE(tvl::face::ort::expect_layout(embedding, want).ok());
  // kAnyDim accepts any size in its place and is printed as N. This layout fails twice over, with
  // three dimensions against two and 511 against 512.
  const std::int64_t wrong[] = {1, tvl::face::ort::kAnyDim, 511};
  auto bad = tvl::face::ort::expect_layout(embedding, wrong);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "output embedding has shape [1, 512], expected [1, N, 511]");
  // One more than the 512 values present, the smallest request that must be refused.
  auto short_read = tvl::face::ort::expect_at_least(embedding, 513);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().message(), "output embedding holds 512 values, expected at least 513");

  // Ten values under a shape that needs 37632. The engine compares the two itself and refuses
  // before the runtime would read past the end of the vector.
  Tensor torn{{1, 3, 112, 112}, std::vector<float>(10, 0.0f)};
  auto refused = e.recognizer().run(std::span(&torn, 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "input input has 10 values for shape [1, 3, 112, 112]");

  // Here the count does match the shape, 30000 values, so the engine's own check passes. The model
  // rejects the size instead, and the "Run: " prefix shows that the error came from that later
  // stage.
  Tensor wrong_shape{{1, 3, 100, 100}, std::vector<float>(3 * 100 * 100, 0.0f)};
  auto failed = e.recognizer().run(std::span(&wrong_shape, 1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message().rfind("Run: ", 0), 0u) << failed.error().message();

  auto lease = e.lease_detector();
  // Nothing else holds a session, so the lease gets slot 0, which is the main one.
  EXPECT_EQ(lease.slot(), 0u);
  EXPECT_EQ(lease.session().name(), "tvl_face_det_v1");
  Tensor photo{{1, 3, 960, 960}, std::vector<float>(3 * 960 * 960, 0.25f)};
  auto detected = lease.run(std::span(&photo, 1));
  ASSERT_TRUE(detected.ok()) << detected.error().full();
  EXPECT_EQ(detected->front().name, "output0");
  EXPECT_EQ(detected->front().shape, (std::vector<std::int64_t>{1, 15, 18900}));
}

TEST(LocalEngineRegistry, FirstRegistrationWinsAndModelIdFallsBack) {
  ModelsDir models({"tvl_face_det_v1.onnx", "adaface_ir101_ft_v3.onnx"});
  ModelsDir others({"tvl_face_det_v1.onnx", "adaface_ir101_ft_v4.onnx"});
  tvl::StateRegistry state;
  EXPECT_EQ(LocalEngine::state(state), nullptr);
  // With nothing registered the id still has to be a usable name, so the lookup accepts a null
  // engine and answers with a fixed fallback. That fallback, v2, differs from both engines loaded
  // below and cannot be confused with them.
  EXPECT_EQ(LocalEngine::recognizer_model_id(LocalEngine::state(state)), "adaface_ir101_ft_v2");
  auto first = LocalEngine::load(models.config());
  auto second = LocalEngine::load(others.config());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(LocalEngine::manage(state, std::move(first).value()));
  // A refused registration leaves the first engine in place, which the v3 id at the end confirms.
  EXPECT_FALSE(LocalEngine::manage(state, std::move(second).value()));
  ASSERT_NE(LocalEngine::state(state), nullptr);
  EXPECT_EQ(LocalEngine::recognizer_model_id(LocalEngine::state(state)), "adaface_ir101_ft_v3");
}

TEST(DetectorPool, BuildsTwoExtraSessionsOnce) {
  auto& log = LogCapture::get();
  ModelsDir models({"scrfd_10g_bnkps.onnx", "tvl_face_rec_v0.onnx"});
  ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar, std::string("scrfd"));
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  // Taken after the load, so the text covers just the two pool calls.
  const auto mark = log.mark();
  EXPECT_EQ((*engine)->detector_pool(), 2u);
  // The second call has to return the count from the first without building again.
  EXPECT_EQ((*engine)->detector_pool(), 2u);
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("scrfd detector pool ready: 2 extra session(s)"), std::string::npos) << logged;
  // Searches again from one past the first hit, so a second "pool ready" line would be found.
  EXPECT_EQ(logged.find("pool ready", logged.find("pool ready") + 1), std::string::npos) << "built twice";
}

TEST(DetectorPool, FailedFirstSessionLeavesTheMainSessionAlone) {
  auto& log = LogCapture::get();
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  // The pool reads the detector file again; make that read fail.
  fs::copy_file(kFixtures / "corrupt.onnx", models.path() / "tvl_face_det_v1.onnx",
                fs::copy_options::overwrite_existing);
  const auto mark = log.mark();
  // A pool that cannot be built is not an error for the caller: the count drops to 0 and the
  // session opened at load carries on, although its file has since been overwritten.
  EXPECT_EQ((*engine)->detector_pool(), 0u);
  const std::string logged = log.since(mark);
  EXPECT_NE(logged.find("detector pool session 0 failed: session creation failed for tvl_face_det_v1.onnx: "),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(" — continuing with 0 extra"), std::string::npos) << logged;
  // Building stops at the first failure; the second extra session is not tried on the same file.
  EXPECT_EQ(logged.find("detector pool session 1 failed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("tvl_face_det_v1 detector pool ready: 0 extra session(s)"), std::string::npos) << logged;
  // The lease is a temporary that ends with its statement, so slot 0 is free again for the next
  // round.
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*engine)->lease_detector().slot(), 0u);
}

// Three is the main session plus the two extra ones. Nothing here calls detector_pool() directly,
// so the extra sessions have to come up without it.
TEST(DetectorPool, AtMostThreeDetectionsRunAtOnce) {
  ModelsDir models({"slow_tvl_face_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
  auto engine = LocalEngine::load(models.config());
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  LocalEngine& e = **engine;

  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> failures{0};
  // Guards the set below, which several threads insert into.
  std::mutex seen_mutex;
  std::set<std::size_t> slots_seen;
  auto worker = [&] {
    Tensor photo{{1, 3, 960, 960}, std::vector<float>(3 * 960 * 960, 0.5f)};
    for (int round = 0; round < 3; ++round) {
      auto lease = e.lease_detector();
      // Counted once the lease is held, so threads still waiting for a session are left out.
      const int now = ++running;
      int seen = most.load();
      // Raises the recorded maximum without a lock. When another thread changes it first, the
      // exchange fails and reloads `seen`, and the loop tries again unless the new value is
      // already at least `now`. With now = 3 and a stored 2 it writes 3; with a stored 3 it stops.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      auto out = lease.run(std::span(&photo, 1));
      if (!out.ok() || out->front().shape != std::vector<std::int64_t>{1, 15, 18900}) ++failures;
      // Lowered while the lease is still held, as the lease ends with the loop body. The other way
      // round, the next holder could be counted beside this one and push the maximum to 4.
      --running;
      std::lock_guard lock(seen_mutex);
      slots_seen.insert(lease.slot());
    }
  };
  std::vector<std::thread> threads;
  // Four workers for three sessions, so at least one has to wait while the others run.
  for (int i = 0; i < 4; ++i) threads.emplace_back(worker);
  // The set is read below without its mutex, which is sound once the threads have finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3);
  // Depends on the slow detector fixture: with a fast one the runs might not overlap and the
  // maximum could stay at 1.
  EXPECT_GE(most.load(), 2) << "the pool sessions never ran beside the main one";
  EXPECT_GT(slots_seen.size(), 1u);
}

}  // namespace

namespace {

TEST(LocalEngineLoad, OcrSidecarIsTheFirstCandidatePresent) {
  auto& log = LogCapture::get();
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"});
  const fs::path sidecar = models.path() / "tvl-vision-ocr";
  // The stream is a temporary, so the file is closed by the end of the statement. It is not made
  // executable, so load has to accept a candidate on presence.
  std::ofstream(sidecar) << "#!/bin/sh\n";

  LoadConfig found = models.config();
  // The absent path comes first, so finding the sidecar means the search went on past it.
  found.vision_ocr_candidates = {models.path() / "absent", sidecar};
  auto engine = LocalEngine::load(found);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  EXPECT_EQ((*engine)->vision_ocr_path(), sidecar);

  LoadConfig missing = models.config();
  missing.vision_ocr_candidates = {models.path() / "absent"};
  const auto mark = log.mark();
  // Reuses the variable, so the earlier engine is replaced. A missing sidecar costs the fallback
  // but not the load.
  engine = LocalEngine::load(missing);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  EXPECT_FALSE((*engine)->vision_ocr_path().has_value());
  EXPECT_NE(log.since(mark).find("vision_ocr sidecar binary not found — YOLO fallback will be unavailable"),
            std::string::npos);
}

}  // namespace
