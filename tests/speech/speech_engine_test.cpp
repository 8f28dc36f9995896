#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// What the engine's speech models make of a second of sound, or at which
// step and why they could not.
std::string transcribed(LocalEngine& engine) {
  auto sessions = engine.whisper_sessions();
  if (!sessions) return "load: " + sessions.error().full();
  auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
  if (!speech) return "open: " + speech.error().full();
  auto out = tvl::speech::whisper::transcribe_samples(**speech, std::vector<float>(16000, 0.1f));
  if (!out) return "run: " + out.error().full();
  return out->text;
}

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
    // A 384-wide encoder under the program's names beside its 512-wide
    // decoder: refused at load, naming the encoder, and tried again.
    Engine e(kSpeech / "narrow");
    ASSERT_TRUE(e.engine);
    auto sessions = e.engine->whisper_sessions();
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error().full(), "whisper load: " + (e.dir.path() / "whisper_base_en_encoder.onnx").string() +
                                           " does not fit the speech decoder beside it: it gives 384-wide encoder "
                                           "states, and the decoder takes 512");
    fs::copy_file(kSpeech / "whisper_base_en_encoder.onnx", e.dir.path() / "whisper_base_en_encoder.onnx",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(e.engine->whisper_sessions());
  }
}

// An export dropped in the models folder as downloaded: NAME/ with its
// documents and NAME/onnx/ with the two models. A pair that does not fit is
// refused at load with the file that does not fit named.
TEST(SpeechEngine, ExportFoldersAsDownloaded) {
  struct Case {
    const char* label;
    const char* encoder_from;  // the export the encoder comes from
    const char* decoder_from;
    const char* documents_from;
    const char* misfit;  // empty: it loads and transcribes
  };
  const std::vector<Case> cases = {
      {"one export", "export_tiny", "export_tiny", "export_tiny", ""},
      {"a base encoder in a tiny export", "export_base", "export_tiny", "export_tiny", "onnx/encoder_model.onnx"},
      {"a tiny encoder in a base export", "export_tiny", "export_base", "export_base", "onnx/encoder_model.onnx"},
      {"a base decoder in a tiny export", "export_tiny", "export_base", "export_tiny",
       "onnx/decoder_model_merged.onnx"},
  };
  for (const Case& c : cases) {
    Engine e(std::nullopt);
    const fs::path folder = e.dir.path() / "whisper-tiny.en";
    fs::create_directories(folder / "onnx");
    for (const char* doc : {"config.json", "generation_config.json", "tokenizer.json"}) {
      if (fs::exists(kSpeech / c.documents_from / doc)) fs::copy_file(kSpeech / c.documents_from / doc, folder / doc);
    }
    fs::copy_file(kSpeech / c.encoder_from / "encoder_model.onnx", folder / "onnx" / "encoder_model.onnx");
    fs::copy_file(kSpeech / c.decoder_from / "decoder_model_merged.onnx",
                  folder / "onnx" / "decoder_model_merged.onnx");
    // The engine in Engine was loaded before the folder was there.
    auto loaded = LocalEngine::load({e.dir.path(), kRuntime, {}, {}});
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_TRUE((*loaded)->whisper_models_present()) << c.label;
    const auto files = tvl::face::local::loader::find_speech_files({e.dir.path()});
    ASSERT_TRUE(files) << c.label;
    EXPECT_EQ(files->encoder, folder / "onnx" / "encoder_model.onnx") << c.label;
    auto sessions = (*loaded)->whisper_sessions();
    if (*c.misfit != '\0') {
      ASSERT_FALSE(sessions) << c.label;
      const std::string named = "whisper load: " + (folder / c.misfit).string() + " does not fit";
      EXPECT_TRUE(sessions.error().full().starts_with(named)) << c.label << ": " << sessions.error().full();
      continue;
    }
    ASSERT_TRUE(sessions) << c.label << ": " << sessions.error().full();
    auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
    ASSERT_TRUE(speech) << speech.error().full();
    auto out = tvl::speech::whisper::transcribe_samples(**speech, std::vector<float>(16000, 0.1f));
    ASSERT_TRUE(out) << out.error().full();
    EXPECT_EQ(out->text, "Hello world") << c.label;
  }
  // Half an export is named as such, with the folders looked in.
  tvl::test::TempDir half;
  fs::create_directories(half.path() / "x");
  fs::copy_file(kSpeech / "export_tiny" / "encoder_model.onnx", half.path() / "encoder_model.onnx");
  EXPECT_EQ(tvl::face::local::loader::speech_missing_text({half.path()}),
            "found " + (half.path() / "encoder_model.onnx").string() +
                " but not the decoder that goes with it (decoder_model_merged.onnx); looked in " +
                half.path().string() + " and the export folders " + (half.path() / "x").string());
  tvl::test::TempDir none;
  EXPECT_TRUE(tvl::face::local::loader::speech_missing_text({none.path()})
                  .ends_with("; looked in " + none.path().string() + " and no export folder in them"));
}

// The tiny English export laid out as other downloads leave it: a zip
// unpacked into a folder of its own name, a hub cache's snapshot (with its
// blobs and refs beside), and quantized files alone. Each is found, loads
// and transcribes; the text of a models folder without any names the
// export folders it looked in.
TEST(SpeechEngine, NestedCachedAndQuantizedExportsAreFound) {
  struct Case {
    const char* label;
    const char* place;  // where the documents go; the models go in its onnx/
    const char* encoder;
    const char* decoder;
  };
  const Case cases[] = {
      {"a zip unpacked into its own name", "whisper-tiny.en/whisper-tiny.en", "encoder_model.onnx",
       "decoder_model_merged.onnx"},
      {"a hub cache", "models--tvl--whisper-tiny.en/snapshots/0f3c9a1e", "encoder_model.onnx",
       "decoder_model_merged.onnx"},
      {"quantized files alone", "whisper-tiny.en", "encoder_model_quantized.onnx",
       "decoder_model_merged_quantized.onnx"},
  };
  const fs::path tiny = kSpeech / "export_tiny";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e(std::nullopt);
    const fs::path place = e.dir.path() / c.place;
    fs::create_directories(place / "onnx");
    fs::create_directories(e.dir.path() / "models--tvl--whisper-tiny.en" / "blobs");
    fs::create_directories(e.dir.path() / "models--tvl--whisper-tiny.en" / "refs");
    for (const char* doc : {"config.json", "generation_config.json"}) fs::copy_file(tiny / doc, place / doc);
    fs::copy_file(tiny / "encoder_model.onnx", place / "onnx" / c.encoder);
    fs::copy_file(tiny / "decoder_model_merged.onnx", place / "onnx" / c.decoder);
    const auto files = tvl::face::local::loader::find_speech_files({e.dir.path()});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->encoder, place / "onnx" / c.encoder);
    EXPECT_EQ(files->decoder, place / "onnx" / c.decoder);
    auto loaded = LocalEngine::load({e.dir.path(), kRuntime, {}, {}});
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(transcribed(**loaded), "Hello world");
    // Without the decoder, the text names where it looked.
    fs::remove(place / "onnx" / c.decoder);
    const std::string text = tvl::face::local::loader::speech_missing_text({e.dir.path()});
    EXPECT_NE(text.find((place / "onnx").string()), std::string::npos) << text;
  }
}

// A speech model with the vocabulary or configuration of another model of
// the family is refused when its sessions are opened, naming both figures
// and the files, instead of garbling every memo or failing at the first.
TEST(SpeechEngine, MismatchedVocabulariesAreRefusedAtLoad) {
  struct Case {
    const char* label;
    const char* models_from;
    std::vector<std::pair<const char*, const char*>> documents;  // export, file
    bool vocab_files;     // vocab.json and merges.txt beside, which the program does not read
    std::string refusal;  // with DEC for the decoder, CONFIG and TOKENIZER for the documents
  };
  const std::vector<Case> cases = {
      {"a multilingual model with only vocab.json and merges.txt",
       "export_small",
       {{"export_small", "config.json"}, {"export_small", "generation_config.json"}},
       true,
       "DEC answers 51865 logits per token, a multilingual model's, but the built-in English vocabulary holds 51864 "
       "tokens, an English vocabulary's"},
      {"a multilingual model with the English export's configuration",
       "export_small",
       {{"export_tiny", "config.json"}, {"export_tiny", "generation_config.json"}},
       false,
       "DEC answers 51865 logits per token, but CONFIG gives a vocabulary of 51864"},
      {"an English model with a multilingual tokenizer.json",
       "export_tiny",
       {{"export_tiny", "config.json"}, {"export_tiny", "generation_config.json"}, {"export_small", "tokenizer.json"}},
       false,
       "DEC answers 51864 logits per token, but TOKENIZER holds 51865 tokens"},
      {"a multilingual export as shipped",
       "export_small",
       {{"export_small", "config.json"},
        {"export_small", "generation_config.json"},
        {"export_small", "tokenizer.json"}},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e(std::nullopt);
    const fs::path folder = e.dir.path() / "whisper";
    fs::create_directories(folder / "onnx");
    for (const auto& [from, doc] : c.documents) fs::copy_file(kSpeech / from / doc, folder / doc);
    if (c.vocab_files) {
      std::ofstream(folder / "vocab.json") << "{\"a\": 0}\n";
      std::ofstream(folder / "merges.txt") << "#version: 0.2\n";
    }
    for (const char* f : {"encoder_model.onnx", "decoder_model_merged.onnx"}) {
      fs::copy_file(kSpeech / c.models_from / f, folder / "onnx" / f);
    }
    auto loaded = LocalEngine::load({e.dir.path(), kRuntime, {}, {}});
    ASSERT_TRUE(loaded) << loaded.error().full();
    auto sessions = (*loaded)->whisper_sessions();
    ASSERT_TRUE(sessions) << sessions.error().full();
    auto speech = tvl::speech::whisper::OnnxSpeechSessions::open(*sessions);
    if (c.refusal.empty()) {
      EXPECT_EQ(transcribed(**loaded), "Bonjour le monde");
      continue;
    }
    ASSERT_FALSE(speech);
    std::string expected = "whisper model: " + c.refusal;
    const auto put = [&](const std::string& mark, const fs::path& path) {
      if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), path.string());
    };
    put("DEC", folder / "onnx" / "decoder_model_merged.onnx");
    put("CONFIG", folder / "config.json");
    put("TOKENIZER", folder / "tokenizer.json");
    EXPECT_EQ(speech.error().full(), expected);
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
  EXPECT_EQ(transcribed(**loaded), "Hello world");

  // Without speech files the roles say so under the program's own names.
  tvl::test::TempDir bare;
  for (const char* f : {"tvl_face_det_v1.onnx", "tvl_face_rec_v0.onnx"}) fs::copy_file(kFace / f, bare.path() / f);
  ASSERT_TRUE(LocalEngine::load({bare.path(), kRuntime, {}, {}}, &roles));
  EXPECT_EQ(role("speech encoder").file, "whisper_base_en_encoder.onnx");
  EXPECT_EQ(role("speech encoder").state, tvl::face::ModelState::Missing);
}

}  // namespace
