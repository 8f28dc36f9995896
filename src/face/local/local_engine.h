// LocalEngine: the loaded inference engine, one per process, registered as
// shared state by the setup hook and never reloaded. It holds the chosen face
// detector (a main session built at load, and up to two more sessions built
// by the first detection), the recogniser session, the optional colour-region
// model, the optional jersey detector and reader (both or none) and the
// optional OCR sidecar path. Thread-safe: every session has its own lock and
// runs one inference at a time; all embeddings go through the one recogniser.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/state.h"
#include "face/engine_status.h"
#include "face/local/install_layout.h"
#include "face/local/named_session.h"
#include "face/local/speech_sessions.h"

namespace tvl::face::local::loader {

inline constexpr std::string_view kTarget = "tarnsvale_local_lib::face::local::loader";
inline constexpr const char* kFaceDetectorVar = "TVL_FACE_DETECTOR";
inline constexpr const char* kDetectorCpuVar = "TVL_DETECTOR_CPU";
inline constexpr std::size_t kMaxPoolSessions = 2;

// A detector session held for one run: the main session when free, else the
// first free pool session, else the main one after waiting. Move-only; the
// lock is released when the lease ends.
class DetectorLease {
 public:
  DetectorLease(NamedSession& session, std::unique_lock<std::mutex> lock, std::size_t slot)
      : session_(&session), lock_(std::move(lock)), slot_(slot) {}

  Result<std::vector<ort::OutputTensor>> run(std::span<const ort::Tensor> inputs) { return session_->run_held(inputs); }
  const NamedSession& session() const { return *session_; }
  // 0 for the main session, 1 and 2 for the pool sessions.
  std::size_t slot() const { return slot_; }

 private:
  NamedSession* session_;
  std::unique_lock<std::mutex> lock_;
  std::size_t slot_;
};

class LocalEngine {
 public:
  // Builds the engine from `config` on the caller's thread (slow: reads and
  // compiles the models, and runs each once on a blank input to check its
  // outputs). Errors carry the loader's texts. With `roles`, what became of
  // each model role is written there, whether the load succeeds or not.
  static Result<std::shared_ptr<LocalEngine>> load(const LoadConfig& config,
                                                   std::vector<face::ModelRole>* roles = nullptr);

  // Registers `engine` as the shared LocalEngine; false (and the new engine
  // dropped) when one is registered already.
  static bool manage(StateRegistry& state, std::shared_ptr<LocalEngine> engine);
  // The registered engine, or null.
  static LocalEngine* state(const StateRegistry& state);

  // The model id of stored embeddings for `engine`, or the one callers use
  // when no engine is registered.
  static std::string_view recognizer_model_id(const LocalEngine* engine);
  std::string_view recognizer_model_id() const;

  const std::filesystem::path& models_dir() const { return models_dir_; }
  const std::vector<std::filesystem::path>& searched_folders() const { return model_folders_; }
  bool detector_is_scrfd() const { return detector_is_scrfd_; }
  std::string_view detector_name() const;
  const std::filesystem::path& detector_path() const { return detector_path_; }
  bool detector_accelerated() const { return detector_accelerated_; }

  std::size_t recognizer_index() const { return recognizer_index_; }
  std::string_view recognizer_display_name() const;
  const std::filesystem::path& recognizer_path() const { return recognizer_path_; }
  // run() holds the recogniser mutex for one embedding.
  NamedSession& recognizer() { return *recognizer_; }

  NamedSession* color_region() { return color_region_.get(); }
  const std::optional<std::filesystem::path>& color_region_path() const { return color_region_path_; }
  bool has_jersey_models() const { return jersey_detector_ != nullptr; }
  NamedSession* jersey_detector() { return jersey_detector_.get(); }
  NamedSession* jersey_reader() { return jersey_reader_.get(); }
  const std::optional<std::filesystem::path>& jersey_detector_path() const { return jersey_detector_path_; }
  const std::optional<std::filesystem::path>& jersey_reader_path() const { return jersey_reader_path_; }
  const std::optional<std::filesystem::path>& vision_ocr_path() const { return vision_ocr_path_; }

  // The speech sessions, built by the first caller (later callers wait for
  // that build and share it) and kept for the engine's life; a failed build
  // keeps nothing, so the next caller tries again. Errors: "unavailable:
  // models" when a model file is missing, else "whisper load: " and the
  // loader's text.
  Result<std::shared_ptr<WhisperSessions>> whisper_sessions();
  // Both speech model files are found in the model folders; nothing is
  // opened.
  bool whisper_models_present() const;

  // Builds the extra detector sessions once (concurrent first callers wait
  // for it); later calls return at once. Answers how many exist (0 to 2).
  std::size_t detector_pool();
  // Takes a detector session for one run, building the pool first.
  DetectorLease lease_detector();

  struct Key {
   private:
    friend class LocalEngine;
    Key() = default;
  };
  // Only load() makes engines.
  explicit LocalEngine(Key) {}
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

 private:
  // The optional parts of a load: logged, never a failure.
  void load_jersey_models(ort::Runtime& runtime, face::ModelRole& detector, face::ModelRole& reader);
  void load_color_region(ort::Runtime& runtime, face::ModelRole& role);
  void find_vision_ocr(const std::vector<std::filesystem::path>& candidates);

  ort::Runtime* runtime_ = nullptr;
  std::filesystem::path models_dir_;
  std::vector<std::filesystem::path> model_folders_;  // searched in order, as at load
  bool detector_is_scrfd_ = false;
  std::filesystem::path detector_path_;
  bool detector_accelerated_ = false;  // the detector session runs on an accelerator
  std::unique_ptr<NamedSession> detector_;
  std::once_flag pool_once_;
  std::vector<std::unique_ptr<NamedSession>> pool_;  // written once under pool_once_, then read-only
  std::size_t recognizer_index_ = 0;
  std::size_t recognizer_row_ = 0;  // row of the recogniser table
  std::filesystem::path recognizer_path_;
  std::unique_ptr<NamedSession> recognizer_;
  std::unique_ptr<NamedSession> color_region_;
  std::optional<std::filesystem::path> color_region_path_;
  std::unique_ptr<NamedSession> jersey_detector_;
  std::unique_ptr<NamedSession> jersey_reader_;
  std::optional<std::filesystem::path> jersey_detector_path_;
  std::optional<std::filesystem::path> jersey_reader_path_;
  std::optional<std::filesystem::path> vision_ocr_path_;
  std::shared_mutex speech_mutex_;
  std::shared_ptr<WhisperSessions> speech_;  // guarded by speech_mutex_; set once
};

}  // namespace tvl::face::local::loader
