#include "face/local/local_engine.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "base/logging.h"
#include "base/text.h"
#include "face/local/loader_error.h"
#include "face/local/model_files.h"
#include "face/trim.h"
#include "platform/os_error.h"

namespace tvl::face::local::loader {
namespace {

// The variable's value when it is set to valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool detector_forced_to_cpu() { return env_text(kDetectorCpuVar).has_value(); }

Result<std::unique_ptr<NamedSession>> build_detector_session(ort::Runtime& runtime, const std::filesystem::path& path,
                                                             std::string_view name) {
  return detector_forced_to_cpu() ? build_session_cpu(runtime, path, name) : build_session_dml(runtime, path, name);
}

std::string recognizer_list() {
  std::string out;
  for (const auto& choice : kRecognizers) {
    if (!out.empty()) out += ", ";
    out += choice.file;
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<LocalEngine>> LocalEngine::load(const LoadConfig& config) {
  auto engine = std::make_shared<LocalEngine>(Key{});
  const auto& dir = config.models_dir;
  engine->models_dir_ = dir;

  // Without the folder every file is missing: say so in one line, before
  // the detector choice warns about a single file.
  if (!model_file_exists(dir)) {
    return model_files_not_found(fmt::format("no models folder at {}; install the model files there", dir.string()));
  }

  // Detector choice: SCRFD only for exactly "scrfd" (trimmed, case matters).
  const auto wanted = env_text(kFaceDetectorVar);
  const bool wants_scrfd = wanted && trim_blanks(*wanted) == kScrfdName;
  const std::string_view wanted_file = wants_scrfd ? kScrfdFile : kOwnDetectorFile;
  engine->detector_is_scrfd_ = wants_scrfd;
  if (!model_file_exists(dir / wanted_file)) {
    engine->detector_is_scrfd_ = !wants_scrfd;
    logging::warn(kTarget, "LocalEngine: {} wanted but {} is missing — loading {}",
                  wants_scrfd ? kScrfdName : kOwnDetectorName, wanted_file,
                  wants_scrfd ? kOwnDetectorName : kScrfdName);
  }
  engine->detector_path_ = dir / (engine->detector_is_scrfd_ ? kScrfdFile : kOwnDetectorFile);

  const RecognizerChoice* recognizer = nullptr;
  for (const auto& choice : kRecognizers) {
    if (model_file_exists(dir / choice.file)) {
      recognizer = &choice;
      break;
    }
  }
  if (recognizer == nullptr) {
    return model_files_not_found(
        fmt::format("no face recogniser in {}; install one of {} there", dir.string(), recognizer_list()));
  }
  engine->recognizer_row_ = static_cast<std::size_t>(recognizer - kRecognizers.data());
  engine->recognizer_index_ = recognizer->index;
  engine->recognizer_path_ = dir / recognizer->file;

  if (!model_file_exists(engine->detector_path_)) {
    return model_files_not_found(
        fmt::format("no face detector in {}; install {} or {} there", dir.string(), kOwnDetectorFile, kScrfdFile));
  }
  const auto library = runtime_library(config);
  if (!model_file_exists(library)) {
    return model_files_not_found(fmt::format("no {} in {} and none installed at {}; run scripts/fetch-onnxruntime.sh",
                                             kRuntimeLibraryFile, dir.string(), config.installed_runtime.string()));
  }

  logging::info(kTarget, "LocalEngine: detector = {} ({}), recognizer = {} ({})", engine->detector_name(),
                engine->detector_path_.string(), recognizer->display_name, engine->recognizer_path_.string());

  auto runtime = ort::Runtime::init(library);
  if (!runtime) return runtime_init_failed(runtime.error().full());
  ort::Runtime& rt = **runtime;
  engine->runtime_ = &rt;

  if (detector_forced_to_cpu()) {
    logging::info(kTarget, "LocalEngine: {} detector forced to CPU EP ({} set)", engine->detector_name(),
                  kDetectorCpuVar);
    engine->detector_accelerated_ = false;
  }
  engine->detector_ = TRY(build_detector_session(rt, engine->detector_path_, engine->detector_name()));
  engine->recognizer_ = TRY(build_session_dml(rt, engine->recognizer_path_, recognizer->session_name));

  engine->load_jersey_models(rt);
  engine->load_color_region(rt);
  engine->find_vision_ocr(config.vision_ocr_candidates);
  return engine;
}

void LocalEngine::load_jersey_models(ort::Runtime& runtime) {
  const auto det_path = models_dir_ / kJerseyDetectorFile;
  const auto read_path = models_dir_ / kJerseyReaderFile;
  if (!model_file_exists(det_path) || !model_file_exists(read_path)) {
    logging::warn(kTarget, "jersey OCR models not found in {} — OCR boost will be unavailable", models_dir_.string());
    return;
  }
  // Both or none: a reader that fails releases the detector again.
  auto det = build_session_cpu(runtime, det_path, kJerseyDetectorName);
  if (!det) {
    logging::warn(kTarget, "failed to load {}: {}", kJerseyDetectorFile, det.error().full());
    return;
  }
  auto read = build_session_cpu(runtime, read_path, kJerseyReaderName);
  if (!read) {
    logging::warn(kTarget, "failed to load {}: {}", kJerseyReaderFile, read.error().full());
    return;
  }
  logging::info(kTarget, "jersey OCR ready: yolo={} parseq={}", det_path.string(), read_path.string());
  jersey_detector_ = std::move(det).value();
  jersey_reader_ = std::move(read).value();
  jersey_detector_path_ = det_path;
  jersey_reader_path_ = read_path;
}

void LocalEngine::load_color_region(ort::Runtime& runtime) {
  const auto path = models_dir_ / kColorRegionFile;
  if (!model_file_exists(path)) {
    logging::info(kTarget, "{} not in {} — color+region model off", kColorRegionFile, models_dir_.string());
    return;
  }
  auto session = build_session_dml(runtime, path, kColorRegionName);
  if (!session) {
    logging::warn(kTarget, "failed to load {}: {}", kColorRegionFile, session.error().full());
    return;
  }
  logging::info(kTarget, "color_region model ready: {}", path.string());
  color_region_ = std::move(session).value();
  color_region_path_ = path;
}

void LocalEngine::find_vision_ocr(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (model_file_exists(candidate)) {
      vision_ocr_path_ = candidate;
      return;
    }
  }
  // No candidates: the program's folder is unknown, and nothing is said.
  if (!candidates.empty()) {
    logging::warn(kTarget, "vision_ocr sidecar binary not found — YOLO fallback will be unavailable");
  }
}

bool LocalEngine::manage(StateRegistry& state, std::shared_ptr<LocalEngine> engine) {
  return state.manage(std::move(engine));
}

LocalEngine* LocalEngine::state(const StateRegistry& state) { return state.try_get<LocalEngine>(); }

std::string_view LocalEngine::recognizer_model_id(const LocalEngine* engine) {
  return engine != nullptr ? engine->recognizer_model_id() : kNoEngineModelId;
}

std::string_view LocalEngine::recognizer_model_id() const { return kRecognizerModelIds.at(recognizer_index_); }

std::string_view LocalEngine::detector_name() const { return detector_is_scrfd_ ? kScrfdName : kOwnDetectorName; }

std::string_view LocalEngine::recognizer_display_name() const { return kRecognizers.at(recognizer_row_).display_name; }

std::size_t LocalEngine::detector_pool() {
  std::call_once(pool_once_, [this] {
    const std::string name = std::string(detector_name()) + "-pool";
    for (std::size_t attempt = 0; attempt < kMaxPoolSessions; ++attempt) {
      auto session = build_detector_session(*runtime_, detector_path_, name);
      if (!session) {
        logging::warn(kTarget, "detector pool session {} failed: {} — continuing with {} extra", attempt,
                      session.error().full(), pool_.size());
        break;
      }
      pool_.push_back(std::move(session).value());
    }
    logging::info(kTarget, "{} detector pool ready: {} extra session(s)", detector_name(), pool_.size());
  });
  return pool_.size();
}

DetectorLease LocalEngine::lease_detector() {
  detector_pool();
  if (std::unique_lock lock(detector_->mutex(), std::try_to_lock); lock.owns_lock()) {
    return DetectorLease(*detector_, std::move(lock), 0);
  }
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    if (std::unique_lock lock(pool_[i]->mutex(), std::try_to_lock); lock.owns_lock()) {
      return DetectorLease(*pool_[i], std::move(lock), i + 1);
    }
  }
  return DetectorLease(*detector_, std::unique_lock(detector_->mutex()), 0);
}

}  // namespace tvl::face::local::loader
