#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "face/local/local_engine.h"
#include "speech/whisper_onnx.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using tvl::face::local::loader::LocalEngine;

const fs::path kSpeech = tvl::test::build_path(TVL_SPEECH_MODELS);
const fs::path kFace = tvl::test::build_path(TVL_TEST_MODELS);
const fs::path kRuntime = fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so";

// An engine loaded from a folder of the face fixtures and, when named, one
// set of speech models.
struct Engine {
  explicit Engine(const std::optional<fs::path>& speech) {
    for (const char* f : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) fs::copy_file(kFace / f, dir.path() / f);
    if (speech) {
      for (const char* f : {"whisper_base_en_encoder.onnx", "whisper_base_en_decoder.onnx"}) {
        fs::copy_file(*speech / f, dir.path() / f);
      }
    }
    auto loaded = LocalEngine::load({dir.path(), kRuntime, {}, {}});
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().full());
    if (loaded) engine = std::move(loaded).value();
  }
  tvl::test::TempDir dir;
  std::shared_ptr<LocalEngine> engine;
};

TEST(SpeechEngine, TinyModelsSpellHelloWorld) {
  Engine e(kSpeech);
  ASSERT_TRUE(e.engine);
  EXPECT_TRUE(e.engine->whisper_models_present());
  auto sessions = e.engine->whisper_sessions();
  ASSERT_TRUE(sessions) << sessions.error().full();
  // Loaded once and shared.
  EXPECT_EQ(e.engine->whisper_sessions().value(), *sessions);
  auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
  ASSERT_TRUE(speech) << speech.error().full();
  auto out = tvl::speech::whisper::transcribe_samples(**speech, std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->text, "Hello world");
  EXPECT_EQ(out->windows, 1u);
  // Each chosen token (end of text too) has logit 10 against 51,863 zeros;
  // the sum over three is averaged over the two kept.
  const double each = 10.0 - std::log(std::exp(10.0) + 51863.0);
  // The sums run in 32-bit floats over 51,864 values.
  EXPECT_NEAR(out->avg_logprob, 3 * each / 2, 2e-3);
  EXPECT_NEAR(out->no_speech_prob, std::exp(10.0) / (std::exp(10.0) + 51863.0), 1e-4);
  // Once loaded, the files no longer matter.
  fs::remove(e.dir.path() / "whisper_base_en_decoder.onnx");
  EXPECT_FALSE(e.engine->whisper_models_present());
  EXPECT_TRUE(e.engine->whisper_sessions());
}

TEST(SpeechEngine, MissingCorruptAndNarrowModels) {
  {
    Engine e(std::nullopt);
    ASSERT_TRUE(e.engine);
    EXPECT_FALSE(e.engine->whisper_models_present());
    auto sessions = e.engine->whisper_sessions();
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error().full(), "unavailable: models");
  }
  {
    Engine e(kSpeech / "corrupt");
    ASSERT_TRUE(e.engine);
    auto sessions = e.engine->whisper_sessions();
    ASSERT_FALSE(sessions);
    EXPECT_TRUE(
        sessions.error().full().starts_with("whisper load: session creation failed for whisper_base_en_decoder.onnx: "))
        << sessions.error().full();
    // A failed load is tried again, and succeeds once the file is mended.
    fs::copy_file(kSpeech / "whisper_base_en_decoder.onnx", e.dir.path() / "whisper_base_en_decoder.onnx",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(e.engine->whisper_sessions());
  }
  {
    Engine e(kSpeech / "narrow");
    ASSERT_TRUE(e.engine);
    auto sessions = e.engine->whisper_sessions();
    ASSERT_TRUE(sessions) << sessions.error().full();
    auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
    ASSERT_TRUE(speech) << speech.error().full();
    auto out = tvl::speech::whisper::transcribe_samples(**speech, std::vector<float>(16000, 0.1f));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().full(), "unexpected encoder output shape [1, 1500, 384]");
  }
}

// The speech files are looked up as the face models are: each in the first
// model folder holding it, the user's folders before the program's, and
// they are listed with the face models.
TEST(SpeechEngine, FoundFileByFileAcrossTheModelFolders) {
  tvl::test::TempDir program;
  tvl::test::TempDir user;
  for (const char* f : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) fs::copy_file(kFace / f, program.path() / f);
  const fs::path tiny = kSpeech / "export_tiny";
  fs::copy_file(tiny / "encoder_model.onnx", user.path() / "encoder_model.onnx");
  for (const char* f : {"decoder_model_merged.onnx", "config.json", "generation_config.json"}) {
    fs::copy_file(tiny / f, program.path() / f);
  }
  std::vector<tvl::face::ModelRole> roles;
  auto loaded = LocalEngine::load({program.path(), kRuntime, {}, {user.path()}}, &roles);
  ASSERT_TRUE(loaded) << loaded.error().full();
  const auto role = [&](const std::string& name) {
    auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& r) { return r.role == name; });
    return it != roles.end() ? *it : tvl::face::ModelRole{};
  };
  EXPECT_EQ(role("speech encoder").file, "encoder_model.onnx");
  EXPECT_EQ(role("speech encoder").folder, user.path());
  EXPECT_EQ(role("speech decoder").file, "decoder_model_merged.onnx");
  EXPECT_EQ(role("speech decoder").folder, program.path());
  EXPECT_EQ(tvl::face::state_text(role("speech decoder")),
            "not loaded: loaded when the first voice memo is transcribed");
  EXPECT_FALSE(role("speech decoder").required);
  EXPECT_TRUE((*loaded)->whisper_models_present());
  auto sessions = (*loaded)->whisper_sessions();
  ASSERT_TRUE(sessions) << sessions.error().full();
  auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
  ASSERT_TRUE(speech) << speech.error().full();
  auto out = tvl::speech::whisper::transcribe_samples(**speech, std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(out) << out.error().full();
  EXPECT_EQ(out->text, "Hello world");

  // Without speech files the roles say so under the program's own names.
  tvl::test::TempDir bare;
  for (const char* f : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) fs::copy_file(kFace / f, bare.path() / f);
  ASSERT_TRUE(LocalEngine::load({bare.path(), kRuntime, {}, {}}, &roles));
  EXPECT_EQ(role("speech encoder").file, "whisper_base_en_encoder.onnx");
  EXPECT_EQ(role("speech encoder").state, tvl::face::ModelState::Missing);
}

}  // namespace
