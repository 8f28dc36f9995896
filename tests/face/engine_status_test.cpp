// The engine status: the one line a screen shows for each state of the
// engine, and snapshots that follow the model files on disk after the load.
#include "face/engine_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/face/records.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tvl::face::EnginePhase;
using tvl::face::EngineSnapshot;
using tvl::face::ModelRole;
using tvl::face::ModelState;

// The defaults describe a required model with nothing to explain, so an optional one has to pass
// an empty reason before `false`.
ModelRole role(std::string name, std::string file, fs::path folder, ModelState state, std::string reason = "",
               bool required = true) {
  return {std::move(name), std::move(file), std::move(folder), state, std::move(reason), required};
}

// The line names required models that are missing or refused. The jersey detector is optional, so
// its absence changes nothing.
TEST(EngineStatusLine, SaysWhatIsWrongAndWhereToPutIt) {
  // Files are looked for in both folders, but the advice names this one, even when the refused
  // file lies in the other.
  const fs::path put = "/home/u/.local/share/com.tarnsvale.local/models";
  const fs::path beside = "/opt/tvl/models";
  const ModelRole detector = role("face detector", "tvl_face_det_v1.onnx", beside, ModelState::Loaded);
  const ModelRole recogniser = role("face recogniser", "tvl_face_rec_v0.onnx", beside, ModelState::Loaded);
  const ModelRole no_detector = role("face detector", "tvl_face_det_v1.onnx", "", ModelState::Missing);
  const ModelRole no_recogniser = role("face recogniser", "tvl_face_rec_v0.onnx", "", ModelState::Missing);
  const ModelRole jersey = role("jersey number detector", "tvl_jersey_det_v1.onnx", "", ModelState::Missing, "", false);
  // The reason is quoted in brackets in the line, so the user sees why the file was turned down.
  const ModelRole refused = role("face detector", "scrfd_10g_bnkps.onnx", beside, ModelState::Refused,
                                 "output 439 unexpected last-dim 80 (shape [1, 2, 80, 80])");
  struct Case {
    const char* label;
    EnginePhase phase;
    std::vector<ModelRole> roles;
    std::string error;
    std::string line;
  };
  // An empty line means the engine is ready. The stored error appears just in the last case, where
  // both required models are loaded and no file can be blamed; in the missing and refused cases
  // the advice about the file takes its place.
  const std::vector<Case> cases = {
      {"loading", EnginePhase::Loading, {}, "", "Face models are still loading — give it a moment, then try again."},
      {"loaded, an optional model missing", EnginePhase::Loaded, {detector, recogniser, jersey}, "", ""},
      {"recogniser missing",
       EnginePhase::Unavailable,
       {detector, no_recogniser, jersey},
       "model files not found",
       "The face recogniser model is missing — put tvl_face_rec_v0.onnx in " + put.string() +
           ", then restart Tarnsvale Veverur."},
      {"both missing",
       EnginePhase::Unavailable,
       {no_detector, no_recogniser},
       "model files not found",
       "The face detector and face recogniser models are missing — put tvl_face_det_v1.onnx and "
       "tvl_face_rec_v0.onnx in " +
           put.string() + ", then restart Tarnsvale Veverur."},
      {"detector refused",
       EnginePhase::Unavailable,
       {refused, recogniser},
       "model refused",
       "The face detector model scrfd_10g_bnkps.onnx in /opt/tvl/models was refused (output 439 unexpected last-dim "
       "80 (shape [1, 2, 80, 80])) — put a compatible scrfd_10g_bnkps.onnx in " +
           put.string() + ", then restart Tarnsvale Veverur."},
      {"runtime failure",
       EnginePhase::Unavailable,
       {detector, recogniser},
       "onnx runtime init failed: no library",
       "The face engine could not start: onnx runtime init failed: no library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EngineSnapshot s{c.phase, c.error, {put, beside}, put, c.roles, {}};
    EXPECT_EQ(tvl::face::unavailable_line(s), c.line);
  }
}

// A snapshot is not a copy of what the load reported: it looks at the folders again, so the states
// passed to unavailable() can differ from those read back.
TEST(EngineStatusSnapshot, FollowsTheFilesAfterTheLoad) {
  tvl::test::TempDir user;
  tvl::test::TempDir beside;
  // One letter is enough as content, because nothing in this test loads a model and the presence
  // of the file is what counts.
  std::ofstream(beside.path() / "tvl_face_det_v1.onnx") << "m";
  std::ofstream(beside.path() / "tvl_face_rec_v0.onnx") << "m";
  tvl::face::EngineStatus status;
  tvl::StateRegistry none;
  // With no engine status in the registry, the caller's own text comes back unchanged.
  EXPECT_EQ(tvl::face::engine_unavailable_text(none, "own text"), "own text");

  // The first argument lists the folders to search, the second is the one named in the advice.
  // Both are kept for the later snapshots.
  status.loading({user.path(), beside.path()}, user.path());
  EXPECT_EQ(status.snapshot().phase, EnginePhase::Loading);
  status.unavailable("model files not found",
                     {role("face detector", "tvl_face_det_v1.onnx", beside.path(), ModelState::NotLoaded,
                           "the face engine did not start"),
                      role("face recogniser", "tvl_face_rec_v0.onnx", beside.path(), ModelState::Loaded),
                      role("jersey number reader", "tvl_jersey_read_v1.onnx", "", ModelState::Missing, "", false)});
  // Moved out since the load: missing.
  fs::remove(beside.path() / "tvl_face_rec_v0.onnx");
  // Put in the user's folder after the load: found, loaded at the next start.
  std::ofstream(user.path() / "tvl_jersey_read_v1.onnx") << "m";
  // Taken after both changes on disk. The roles keep the order in which they were reported, which
  // the indexes below rely on.
  const auto s = status.snapshot();
  ASSERT_EQ(s.roles.size(), 3u);
  // This file has not moved, so its state, reason and folder stay as reported.
  EXPECT_EQ(tvl::face::state_text(s.roles[0]), "not loaded: the face engine did not start");
  EXPECT_EQ(s.roles[0].folder, beside.path());
  // Reported as loaded, but the file is gone: the state turns to missing and the folder is
  // cleared, so no screen points to a place without the file.
  EXPECT_EQ(tvl::face::state_text(s.roles[1]), "missing");
  EXPECT_TRUE(s.roles[1].folder.empty());
  // Reported as missing and now present: it counts as not loaded, with a reason of its own,
  // because a file found later is not picked up by the running engine.
  EXPECT_EQ(tvl::face::state_text(s.roles[2]), "not loaded: found after start — restart Tarnsvale Veverur to load it");
  EXPECT_EQ(s.roles[2].folder, user.path());

  // In the record an empty folder becomes null, and a role without a reason has no key for it.
  const auto json = to_json(tvl::face::status_record(s));
  EXPECT_EQ(json["phase"], "unavailable");
  EXPECT_EQ(
      json["models"][1],
      (tvl::Json{
          {"role", "face recogniser"}, {"file", "tvl_face_rec_v0.onnx"}, {"folder", nullptr}, {"state", "missing"}}));
  // Just the recogniser is named: the detector's file is in place though not loaded, and the
  // jersey reader is optional.
  EXPECT_EQ(json["line"], "The face recogniser model is missing — put tvl_face_rec_v0.onnx in " + user.path().string() +
                              ", then restart Tarnsvale Veverur.");
  EXPECT_EQ(json["approval_bar"], nullptr);

  // The bar a run used is named until the next one, through a reload.
  status.approval_bar("0.412, calibrated from 28 impostor and 0 genuine pairs");
  // Starting a load resets the phase and the folders but must leave the bar alone, since results
  // already on screen were judged by it.
  status.loading({user.path(), beside.path()}, user.path());
  EXPECT_EQ(to_json(tvl::face::status_record(status.snapshot()))["approval_bar"],
            "0.412, calibrated from 28 impostor and 0 genuine pairs");
  // The bar computed at start-up arrives late: a run's own bar stands.
  status.restored_approval_bar("0.430, from the stored references");
  EXPECT_EQ(status.snapshot().approval_bar, "0.412, calibrated from 28 impostor and 0 genuine pairs");
  tvl::face::EngineStatus fresh;
  // With no bar from a run, the restored one is accepted. It fills a gap and does not replace.
  fresh.restored_approval_bar("0.430, from the stored references");
  EXPECT_EQ(fresh.snapshot().approval_bar, "0.430, from the stored references");
}

}  // namespace
