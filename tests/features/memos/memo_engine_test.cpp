// The memo commands against the real engine on tiny generated models: the
// engine status load-checks the speech files, and a run that cannot start
// (no speech models, a damaged decoder) leaves the memo failed with its
// reason and the last transcript kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/wav_writer.h"
#include "db/pool.h"
#include "face/engine_status.h"
#include "face/local/local_engine.h"
#include "features/memos/store.h"
#include "support/build_paths.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
namespace memos = tvl::features::memos;
using tvl::Json;
using tvl::face::local::loader::LocalEngine;

const fs::path kSpeech = tvl::test::build_path(TVL_SPEECH_MODELS);
const fs::path kFace = tvl::test::build_path(TVL_TEST_MODELS);
const fs::path kRuntime = fs::path(TVL_ORT_LIBRARY_DIR) / "libonnxruntime.so";

std::string loud(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 2 ? 3000 : -3000);
  return tvl::audio_test::wav_bytes({}, tvl::audio_test::pcm16(s));
}

// The program's commands over a database and an engine loaded from a
// models folder holding the face fixtures and, when named, one set of
// speech models.
class MemoEngine {
 public:
  // `damaged` names a file of `speech` replaced by a broken document;
  // `tokenizer` is a tokenizer.json put beside it from elsewhere.
  explicit MemoEngine(const std::optional<fs::path>& speech, const std::string& damaged = "",
                      const std::optional<fs::path>& tokenizer = std::nullopt) {
    const fs::path models = dir_.path() / "models";
    fs::create_directories(models);
    for (const char* f : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) fs::copy_file(kFace / f, models / f);
    if (speech) {
      for (const auto& entry : fs::directory_iterator(*speech)) {
        if (entry.is_regular_file()) fs::copy_file(entry.path(), models / entry.path().filename());
      }
    }
    if (!damaged.empty()) tvl::audio_test::write_file(models / damaged, "{\"d_model\": ");
    if (tokenizer) fs::copy_file(*tokenizer, models / "tokenizer.json", fs::copy_options::overwrite_existing);
    auto pool = tvl::db::open_pool(dir_.path() / "tarnsvale-local.db");
    EXPECT_TRUE(pool.ok()) << pool.error().full();
    pool_ = pool.value();
    harness_.state().manage(pool_);
    auto status = std::make_shared<tvl::face::EngineStatus>();
    status->loading({models}, models);
    std::vector<tvl::face::ModelRole> roles;
    auto engine = LocalEngine::load({models, kRuntime, {}, {}}, &roles);
    EXPECT_TRUE(engine) << (engine ? "" : engine.error().full());
    status->loaded(std::move(roles));
    harness_.state().manage(status);
    if (engine) LocalEngine::manage(harness_.state(), *engine);
  }

  // The Face engine table's state of a model role.
  std::string role_state(const std::string& role) {
    const Json status = harness_.invoke("face_engine_status").value;
    for (const auto& m : status["models"]) {
      if (m["role"] == role) return m["state"].get<std::string>();
    }
    return "(no such role)";
  }

  tvl::test::CommandHarness& harness() { return harness_; }
  std::string memo(const std::string& name) {
    const fs::path path = dir_.path() / name;
    tvl::audio_test::write_file(path, loud(16000));
    return path.string();
  }
  // An earlier run's transcript of `path`.
  void transcribed(const std::string& path, const std::string& text) {
    const auto stamp = memos::memo_file_stamp(path).value();
    ASSERT_TRUE(
        pool_->write([&](tvl::db::Connection& c) { return memos::mark_pending(c, path, stamp.mtime_ms, stamp.size); }));
    ASSERT_TRUE(memos::store_outcome({std::chrono::steady_clock::now(), pool_.get(), path},
                                     {"done", text, 1000, 0.01, false, std::nullopt}));
  }

 private:
  tvl::test::TempDir dir_;
  std::shared_ptr<tvl::db::DbPool> pool_;
  tvl::test::CommandHarness harness_;
};

TEST(MemoEngine, ARunThatCannotStartIsRecordedAndKeepsTheLastTranscript) {
  struct Case {
    const char* label;
    std::optional<fs::path> speech;
    std::string reason;
    std::string error_start;  // of the detail and of the run's error
    std::string damaged = "";
    std::optional<fs::path> tokenizer = std::nullopt;
    std::string detail_holds = "";
  };
  const std::vector<Case> cases = {
      {"no speech models", std::nullopt, "models_missing", "unavailable: models"},
      {"a damaged decoder", kSpeech / "corrupt", "models_unusable",
       "whisper load: session creation failed for whisper_base_en_decoder.onnx: "},
      {"a damaged config.json", kSpeech / "export_tiny", "models_unusable", "whisper model: config.json is not JSON",
       "config.json"},
      {"a damaged tokenizer.json", kSpeech / "export_small", "models_unusable",
       "whisper model: tokenizer.json is not JSON", "tokenizer.json"},
      // Refused when it loads, not at the first memo with a decoder error.
      {"an English model with a multilingual tokenizer.json", kSpeech / "export_tiny", "models_unusable",
       "whisper model: ", "", kSpeech / "export_small" / "tokenizer.json",
       "decoder_model_merged.onnx answers 51864 logits per token, but "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoEngine e(c.speech, c.damaged, c.tokenizer);
    const Json status = e.harness().invoke("memo_engine_status").value;
    EXPECT_EQ(status["available"], false);
    EXPECT_EQ(status["reason"], c.reason);
    if (c.reason == "models_unusable") {
      EXPECT_EQ(status["detail"].get<std::string>().rfind(c.error_start, 0), 0u) << status.dump();
      EXPECT_NE(status["detail"].get<std::string>().find(c.detail_holds), std::string::npos) << status.dump();
      EXPECT_EQ(e.role_state("speech decoder"), "refused: " + status["detail"].get<std::string>());
    } else {
      EXPECT_EQ(e.role_state("speech decoder"), "missing");
      EXPECT_EQ(status["detail"].get<std::string>().rfind("no speech model files: neither ", 0), 0u) << status.dump();
    }
    const std::string path = e.memo("IMG_0001.WAV");
    e.transcribed(path, "number seven");
    const auto run = e.harness().invoke("memo_transcribe", {{"memoPath", path}, {"force", true}});
    ASSERT_FALSE(run.ok);
    EXPECT_EQ(run.error().rfind(c.error_start, 0), 0u) << run.error();
    const Json record = e.harness().invoke("memo_transcript_get", {{"memoPath", path}}).value;
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["transcript"], "number seven");
    EXPECT_EQ(record["error"], run.error());
    // Not cached: asked again without force, it runs again.
    const auto again = e.harness().invoke("memo_transcribe", {{"memoPath", path}});
    EXPECT_FALSE(again.ok);
  }
}

// Each layout of speech model a user can get, generated small, spells its
// scripted sentence through the command.
TEST(MemoEngine, EachModelLayoutIsLoadCheckedAndTranscribes) {
  struct Case {
    const char* label;
    fs::path speech;
    std::string transcript;
  };
  const std::vector<Case> cases = {
      {"the program's own pair, width 512", kSpeech, "Hello world"},
      {"merged export with a cache, width 384, forced prompt", kSpeech / "export_tiny", "Hello world"},
      {"multilingual merged export, width 768, language detected", kSpeech / "export_small", "Bonjour le monde"},
      {"multilingual merged export, width 512, task and language tables", kSpeech / "export_base", "Bonjour le monde"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoEngine e(c.speech);
    EXPECT_EQ(e.role_state("speech encoder"), "not loaded: loaded when the first voice memo is transcribed");
    EXPECT_EQ(e.harness().invoke("memo_engine_status").value,
              (Json{{"available", true}, {"reason", "ok"}, {"detail", nullptr}}));
    EXPECT_EQ(e.role_state("speech encoder"), "loaded");
    EXPECT_EQ(e.role_state("speech decoder"), "loaded");
    const std::string path = e.memo("IMG_0002.WAV");
    const auto run = e.harness().invoke("memo_transcribe", {{"memoPath", path}});
    ASSERT_TRUE(run.ok) << run.error();
    EXPECT_EQ(run.value["status"], "done") << run.value.dump();
    EXPECT_EQ(run.value["transcript"], c.transcript);
    EXPECT_EQ(run.value["error"], nullptr);
  }
}

}  // namespace
