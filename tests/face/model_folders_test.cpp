// Where the loader finds each model (the user's folders before the
// program's, the runtime library only in the program's), what it reports
// for each role, and the check run at load that refuses a model of another
// export with the output and the shapes it expected, leaving the other
// roles usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixtures.h"
#include "face/local/install_layout.h"
#include "face/local/local_engine.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using tvl::face::ModelRole;
using tvl::face::ModelState;
using tvl::face::local::loader::LoadConfig;
using tvl::face::local::loader::LocalEngine;
using tvl::face::test::kFixtures;
using tvl::face::test::ModelsDir;
using tvl::face::test::ScopedEnv;

// Returns a pointer into the caller's vector, so it holds only while that vector is left
// unchanged. An unknown name gives null, and the tests that dereference the result at once rely on
// the role being listed.
const ModelRole* role_named(const std::vector<ModelRole>& roles, std::string_view name) {
  for (const auto& r : roles) {
    if (r.role == name) return &r;
  }
  return nullptr;
}

// Three folders with overlapping contents: the recogniser is in the first two, the detector and
// the jersey detector in the last two, the jersey reader and the colour model only in the last.
// Each overlap shows one step of the search order.
TEST(ModelFolders, EachFileComesFromTheFirstFolderHoldingIt) {
  ModelsDir setting({"tvl_face_rec_v0.onnx"});
  ModelsDir data({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx", "tvl_jersey_det_v1.onnx"});
  ModelsDir beside({"tvl_face_det_v1.onnx", "tvl_jersey_read_v1.onnx", "color_region_v0.onnx"});
  // A runtime library planted in a user folder is never loaded.
  fs::copy_file(kFixtures / "corrupt.onnx", setting.path() / "libonnxruntime.so");
  LoadConfig config = beside.config();
  // The order of this list is the order of the search. The folder taken from beside.config() is
  // not in it and is expected to come last.
  config.user_models_dirs = {setting.path(), data.path()};
  // The setting folder now holds a file with the library's own name, so a runtime search that went
  // through the user folders would return that path instead.
  EXPECT_EQ(tvl::face::local::loader::runtime_library(config), config.installed_runtime);
  // With several user folders, the first is the one expected here.
  EXPECT_EQ(tvl::face::local::loader::put_folder(config), setting.path());

  std::vector<ModelRole> roles;
  auto engine = LocalEngine::load(config, &roles);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  EXPECT_EQ((*engine)->recognizer_path(), setting.path() / "tvl_face_rec_v0.onnx");
  EXPECT_EQ((*engine)->detector_path(), data.path() / "tvl_face_det_v1.onnx");
  // The jersey detector comes from the data folder and the reader from beside: the pair need not
  // share a folder.
  EXPECT_TRUE((*engine)->has_jersey_models());
  struct Want {
    const char* role;
    fs::path folder;
    std::string state;
  };
  for (const Want& w :
       {Want{"face detector", data.path(), "loaded"}, Want{"face recogniser", setting.path(), "loaded"},
        Want{"colour-region model", beside.path(), "loaded"}, Want{"jersey number detector", data.path(), "loaded"},
        Want{"jersey number reader", beside.path(), "loaded"}}) {
    SCOPED_TRACE(w.role);
    const ModelRole* r = role_named(roles, w.role);
    // Fatal, because the next lines dereference the pointer.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->folder, w.folder);
    EXPECT_EQ(tvl::face::state_text(*r), w.state);
  }
}

// A load that fails must still fill the role list, since that list tells the user which files to
// supply.
TEST(ModelFolders, MissingModelsAreReportedPerRole) {
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_jersey_det_v1.onnx"});
  std::vector<ModelRole> roles;
  auto engine = LocalEngine::load(models.config(), &roles);
  ASSERT_FALSE(engine.ok());
  // rfind with position 0 returns 0 only when the message starts with this text; what follows
  // depends on the temporary folder.
  EXPECT_EQ(engine.error().message().rfind("model files not found — no face recogniser in ", 0), 0u);
  // The five face roles and the two speech models, listed with them.
  ASSERT_EQ(roles.size(), 7u);
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "speech encoder")), "missing");
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "speech decoder")), "missing");
  // The detector's file is there, so it is not called missing. It is unused because the recogniser
  // is absent and the engine needs both.
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "face detector")), "not loaded: the face engine did not start");
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "face recogniser")), "missing");
  // A missing role still carries the file name that was looked for.
  EXPECT_EQ(role_named(roles, "face recogniser")->file, "tvl_face_rec_v0.onnx");
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "jersey number reader")), "missing");

  // With the engine running, the one jersey model waits for the other.
  ModelsDir running({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx", "tvl_jersey_det_v1.onnx"});
  // The same vector is passed again. role_named stops at the first match, so an entry appended
  // behind an old one of the same name would not be seen.
  engine = LocalEngine::load(running.config(), &roles);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "jersey number detector")),
            "not loaded: needs tvl_jersey_read_v1.onnx as well");
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "colour-region model")), "missing");
}

TEST(ModelCheck, AModelOfAnotherExportIsRefusedAtLoad) {
  // The limits fit a 640 x 640 input with two anchors per cell: 640 / 8 = 80 and 80 x 80 x 2 =
  // 12800, then 40 x 40 x 2 = 3200 and 20 x 20 x 2 = 800.
  const std::string scrfd_expected =
      "expected score, box and keypoint outputs of shape [N, 1], [N, 4] and [N, 10] for each of the strides 8, 16 "
      "and 32 (N at most 12800, 3200 and 800)";
  struct Case {
    const char* label;
    std::vector<std::string> files;
    bool scrfd;
    const char* refused_role;
    std::string reason;  // the start of the refusal
  };
  // In a "source=target" entry the fixture on the left is installed under the name on the right,
  // so each wrong model sits where the loader looks for a good one. The second case pins only
  // "Run: ", the start of a failure met while running the model.
  const std::vector<Case> cases = {
      {"SCRFD with raw head outputs",
       {"wrong_export_scrfd.onnx=scrfd_10g_bnkps.onnx", "tvl_face_rec_v0.onnx"},
       true,
       "face detector",
       "output 439 unexpected last-dim 80 (shape [1, 2, 80, 80]); " + scrfd_expected},
      {"own detector with another output",
       {"tvl_jersey_det_v1.onnx=tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"},
       false,
       "face detector",
       "Run: "},
      {"recogniser of 511 values",
       {"tvl_face_det_v1.onnx", "recognizer_511.onnx=tvl_face_rec_v0.onnx"},
       false,
       "face recogniser",
       "output embedding has shape [1, 511]; expected a first output of shape [1, 512]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ModelsDir models(c.files);
    // Must be in place before the load, which is when the detector is chosen.
    ScopedEnv env(tvl::face::local::loader::kFaceDetectorVar,
                  c.scrfd ? std::optional<std::string>("scrfd") : std::nullopt);
    std::vector<ModelRole> roles;
    auto engine = LocalEngine::load(models.config(), &roles);
    ASSERT_FALSE(engine.ok());
    const ModelRole* refused = role_named(roles, c.refused_role);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->state, ModelState::Refused);
    EXPECT_EQ(refused->reason.rfind(c.reason, 0), 0u) << refused->reason;
    // The engine's error repeats the role's own report: file, folder, then the same reason, so the
    // two cannot drift apart.
    EXPECT_EQ(engine.error().message(),
              "model refused — " + refused->file + " in " + models.path().string() + ": " + refused->reason);
    // The other face role was built and checked on its own.
    const ModelRole* other = role_named(roles, refused->role == "face detector" ? "face recogniser" : "face detector");
    // Unlike a missing file, a refusal leaves the other face role reported as loaded, although the
    // engine as a whole did not start.
    EXPECT_EQ(other->state, ModelState::Loaded);
  }
  // An optional model of another kind is refused; the face roles stay usable.
  ModelsDir models({"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx", "tvl_face_rec_v0.onnx=tvl_jersey_det_v1.onnx",
                    "tvl_jersey_read_v1.onnx"});
  std::vector<ModelRole> roles;
  auto engine = LocalEngine::load(models.config(), &roles);
  ASSERT_TRUE(engine.ok()) << engine.error().full();
  // One refused half turns off the whole jersey step.
  EXPECT_FALSE((*engine)->has_jersey_models());
  EXPECT_EQ(role_named(roles, "jersey number detector")->state, ModelState::Refused);
  // The reader's own file is good. The text says "a working" file, where an absent partner gives
  // "as well", so the two causes can be told apart.
  EXPECT_EQ(tvl::face::state_text(*role_named(roles, "jersey number reader")),
            "not loaded: needs a working tvl_jersey_det_v1.onnx");
  EXPECT_EQ(role_named(roles, "face detector")->state, ModelState::Loaded);
}

TEST(ModelFolders, InstalledConfigSearchesTheSettingThenTheDataFolder) {
  // Set up before the data folder is asked for, since the expected paths are built from that
  // answer and must match what installed_config finds.
  tvl::test::ScopedHome home;
  const auto data = tvl::paths::roaming_data_dir();
  ASSERT_TRUE(data.has_value());
  struct Case {
    const char* label;
    std::optional<std::string> setting;
    std::vector<fs::path> user_dirs;
  };
  // Paths compare element by element, so "/srv/models/" differs from "/srv/models": the setting is
  // expected back exactly as given. A relative setting is dropped and leaves the data folder as
  // the only user folder.
  const std::vector<Case> cases = {
      {"no setting", std::nullopt, {*data / "models"}},
      {"an absolute folder", std::string("/srv/models/"), {"/srv/models/", *data / "models"}},
      {"a relative folder is never read", std::string("models"), {*data / "models"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto config = tvl::face::local::loader::installed_config(c.setting);
    EXPECT_EQ(config.user_models_dirs, c.user_dirs);
    // The program's own folder closes the search list, whatever the setting.
    const auto folders = tvl::face::local::loader::model_folders(config);
    EXPECT_EQ(folders.back(), config.models_dir);
  }
}

}  // namespace
