/*
 * Finds the model files, builds the inference sessions and hands out detector sessions. load()
 * first settles which detector and recogniser to use and opens a book of model roles, then builds
 * and checks the two required sessions, and only then tries the optional parts, whose failures are
 * logged instead of ending the load. Its exits go through one helper that completes the book for
 * the caller. After that the detector pool is built once, by the first detection, and
 * lease_detector() shares the main and pool sessions among threads by trying their locks in turn.
 */
#include "face/local/local_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/logging.h"
#include "base/text.h"
#include "face/local/loader_error.h"
#include "face/local/model_check.h"
#include "face/local/model_files.h"
#include "face/local/speech_sessions.h"
#include "face/trim.h"
#include "platform/os_error.h"

namespace tvl::face::local::loader {
namespace {

// The variable's value when it is set to valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // An empty value still counts as set, while text that is not valid UTF-8 reads as unset.
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Presence alone decides: a value of "0" forces the CPU just as "1" does.
bool detector_forced_to_cpu() { return env_text(kDetectorCpuVar).has_value(); }

Result<std::unique_ptr<NamedSession>> build_detector_session(ort::Runtime& runtime, const std::filesystem::path& path,
                                                             std::string_view name) {
  // The main session and the pool sessions are both built through here, so the variable governs
  // them alike.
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

// The first folder holding `file`, or empty.
std::filesystem::path folder_of(const std::vector<std::filesystem::path>& folders, std::string_view file) {
  // Folder order is priority: a file present in two folders is taken from the earlier one.
  for (const auto& folder : folders) {
    if (model_file_exists(folder / file)) return folder;
  }
  return {};
}

std::string folders_text(const std::vector<std::filesystem::path>& folders) {
  std::string out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Three folders read "a, b or c", two read "a or b", and a single one stands alone.
    if (i > 0) out += i + 1 == folders.size() ? " or " : ", ";
    out += folders[i].string();
  }
  return out;
}

face::ModelRole role_of(std::string role, std::string_view file, const std::vector<std::filesystem::path>& folders,
                        bool required) {
  // The file name is kept even when no folder has it, so a Missing role still says which file is
  // wanted.
  face::ModelRole r{std::move(role), std::string(file), folder_of(folders, file), face::ModelState::Missing, "",
                    required};
  if (!r.folder.empty()) r.state = face::ModelState::NotLoaded;
  return r;
}

// A speech model file as found with its pair, else under the program's own
// name; its sessions are built by the first transcription, not here.
face::ModelRole speech_role(std::string role, std::string_view SpeechFileNames::*part,
                            const std::vector<std::filesystem::path>& folders) {
  face::ModelRole r{
      std::move(role), std::string(kSpeechFileNames.front().*part), {}, face::ModelState::Missing, "", false};
  // One search result carries both paths; without it the role stays Missing under the default
  // name.
  if (auto found = find_speech_files(folders)) {
    const std::filesystem::path& path = part == &SpeechFileNames::encoder ? found->encoder : found->decoder;
    r.file = path.filename().string();
    r.folder = path.parent_path();
    r.state = face::ModelState::NotLoaded;
    // The finish helper in load() compares the reason with this text, so that a failed load can
    // replace it.
    r.reason = std::string(kSpeechLoadedLater);
  }
  return r;
}

// A session built and checked, or the role marked refused with the reason.
Result<std::unique_ptr<NamedSession>> checked(Result<std::unique_ptr<NamedSession>> built, face::ModelRole& role,
                                              Status (*check)(NamedSession&)) {
  // A build error is passed on unchanged, and its full text becomes the role's reason.
  if (!built) {
    role.state = face::ModelState::Refused;
    role.reason = built.error().full();
    return built;
  }
  // The role keeps the bare reason, while the returned error adds the file and folder around it.
  // Returning here also destroys the session just built, so a refused model holds no resources.
  if (auto ok = check(**built); !ok) {
    role.state = face::ModelState::Refused;
    role.reason = ok.error().full();
    return model_refused(role.file, role.folder.string(), role.reason);
  }
  role.state = face::ModelState::Loaded;
  return built;
}

}  // namespace

Result<std::shared_ptr<LocalEngine>> LocalEngine::load(const LoadConfig& config, std::vector<face::ModelRole>* roles) {
  auto engine = std::make_shared<LocalEngine>(Key{});
  const auto folders = model_folders(config);
  const std::string places = folders_text(folders);

  // Detector choice: SCRFD only for exactly "scrfd" (trimmed, case matters).
  const auto wanted = env_text(kFaceDetectorVar);
  // " scrfd " selects SCRFD; "SCRFD", or an unset variable, selects the own detector.
  const bool wants_scrfd = wanted && trim_blanks(*wanted) == kScrfdName;
  const std::string_view wanted_file = wants_scrfd ? kScrfdFile : kOwnDetectorFile;
  const bool any_folder = std::any_of(folders.begin(), folders.end(), model_file_exists);
  engine->detector_is_scrfd_ = wants_scrfd;
  // The other detector only when it is there: with neither, the missing
  // file named to the user is the one wanted.
  const std::string_view other_file = wants_scrfd ? kOwnDetectorFile : kScrfdFile;
  // The flag is flipped, not the request: with SCRFD wanted, its file absent and the own
  // detector's present, the flag ends false. The file name, the session name and the output check
  // all follow the flag later, so they agree with the detector actually loaded.
  if (any_folder && folder_of(folders, wanted_file).empty() && !folder_of(folders, other_file).empty()) {
    engine->detector_is_scrfd_ = !wants_scrfd;
    logging::warn(kTarget, "LocalEngine: {} wanted but {} is missing — loading {}",
                  wants_scrfd ? kScrfdName : kOwnDetectorName, wanted_file,
                  wants_scrfd ? kOwnDetectorName : kScrfdName);
  }
  const std::string_view detector_file = engine->detector_is_scrfd_ ? kScrfdFile : kOwnDetectorFile;

  // Table order outranks folder order: an earlier table entry found in the last folder beats a
  // later entry found in the first. The front entry is the starting value, so that the role has a
  // file name even when no recogniser is found.
  const RecognizerChoice* recognizer = &kRecognizers.front();
  for (const auto& choice : kRecognizers) {
    if (!folder_of(folders, choice.file).empty()) {
      recognizer = &choice;
      break;
    }
  }

  // Positions matter, since the roles are reached by index below: 0 and 1 are the required pair, 2
  // is the colour-region model, 3 and 4 are the jersey detector and reader.
  std::vector<face::ModelRole> book;
  book.push_back(role_of("face detector", detector_file, folders, true));
  book.push_back(role_of("face recogniser", recognizer->file, folders, true));
  book.push_back(role_of("colour-region model", kColorRegionFile, folders, false));
  book.push_back(role_of("jersey number detector", kJerseyDetectorFile, folders, false));
  book.push_back(role_of("jersey number reader", kJerseyReaderFile, folders, false));
  engine->model_folders_ = folders;
  book.push_back(speech_role("speech encoder", &SpeechFileNames::encoder, folders));
  book.push_back(speech_role("speech decoder", &SpeechFileNames::decoder, folders));
  // These references are taken only after the last push_back; a later one could reallocate the
  // vector and leave them dangling.
  face::ModelRole& detector_role = book[0];
  face::ModelRole& recognizer_role = book[1];
  // Whatever ends the load, the caller learns what became of each role; a
  // file found but never reached says why.
  const auto finish = [&](Result<std::shared_ptr<LocalEngine>> result) {
    // Missing and Refused roles keep what they say. On success the speech roles keep their "loaded
    // later" reason, because only a failed load overwrites it.
    if (!result) {
      for (auto& r : book) {
        if (r.state == face::ModelState::NotLoaded && (r.reason.empty() || r.reason == kSpeechLoadedLater)) {
          r.reason = "the face engine did not start";
        }
      }
    }
    if (roles != nullptr) *roles = book;
    return result;
  };

  // Without any folder every file is missing: say so in one line, before
  // the detector choice warns about a single file.
  if (!any_folder) {
    return finish(model_files_not_found(fmt::format("no models folder at {}; install the model files there", places)));
  }
  // The recogniser is tested before the detector, so when both are missing the error is about the
  // recogniser.
  if (recognizer_role.folder.empty()) {
    return finish(model_files_not_found(
        fmt::format("no face recogniser in {}; install one of {} there", places, recognizer_list())));
  }
  engine->models_dir_ = recognizer_role.folder;
  // The distance from the start of the table gives the row, which later picks the display name.
  // The entry's own index picks the stored model id, so the two must not be swapped.
  engine->recognizer_row_ = static_cast<std::size_t>(recognizer - kRecognizers.data());
  engine->recognizer_index_ = recognizer->index;
  engine->recognizer_path_ = recognizer_role.folder / recognizer->file;

  if (detector_role.folder.empty()) {
    return finish(model_files_not_found(
        fmt::format("no face detector in {}; install {} or {} there", places, kOwnDetectorFile, kScrfdFile)));
  }
  engine->detector_path_ = detector_role.folder / detector_file;
  const auto library = runtime_library(config);
  if (!model_file_exists(library)) {
    return finish(model_files_not_found(
        fmt::format("no {} in {} and none installed at {}; run scripts/fetch-onnxruntime.sh", kRuntimeLibraryFile,
                    config.models_dir.string(), config.installed_runtime.string())));
  }

  logging::info(kTarget, "LocalEngine: detector = {} ({}), recognizer = {} ({})", engine->detector_name(),
                engine->detector_path_.string(), recognizer->display_name, engine->recognizer_path_.string());

  auto runtime = ort::Runtime::init(library);
  if (!runtime) return finish(runtime_init_failed(runtime.error().full()));
  ort::Runtime& rt = **runtime;
  // The engine keeps a plain pointer and uses it again when the pool is built, so the runtime must
  // outlive the engine.
  engine->runtime_ = &rt;

  if (detector_forced_to_cpu()) {
    logging::info(kTarget, "LocalEngine: {} detector forced to CPU EP ({} set)", engine->detector_name(),
                  kDetectorCpuVar);
  }
  // Both required roles are built and checked, so that each says what is
  // wrong with it; the detector's failure is the one reported first.
  auto detector = checked(build_detector_session(rt, engine->detector_path_, engine->detector_name()), detector_role,
                          engine->detector_is_scrfd_ ? check_scrfd : check_own_detector);
  auto recognizer_session = checked(build_session_dml(rt, engine->recognizer_path_, recognizer->session_name),
                                    recognizer_role, check_recognizer);
  // Neither session is moved into the engine until both have passed; on an error the other one is
  // released with the local result.
  if (!detector) return finish(std::move(detector).error());
  if (!recognizer_session) return finish(std::move(recognizer_session).error());
  engine->detector_ = std::move(detector).value();
  // The runtime may have no accelerator at all; the session knows.
  engine->detector_accelerated_ = engine->detector_->session().accelerator_registered();
  engine->recognizer_ = std::move(recognizer_session).value();

  // The required parts are in place by now. These steps return nothing and leave their outcome in
  // the roles, the log and the engine's optional fields; they also use models_dir_ in messages, so
  // it must be set before.
  engine->load_jersey_models(rt, book[3], book[4]);
  engine->load_color_region(rt, book[2]);
  engine->find_vision_ocr(config.vision_ocr_candidates);
  return finish(engine);
}

void LocalEngine::load_jersey_models(ort::Runtime& runtime, face::ModelRole& det_role, face::ModelRole& read_role) {
  if (det_role.folder.empty() || read_role.folder.empty()) {
    logging::warn(kTarget, "jersey OCR models not found in {} — OCR boost will be unavailable", models_dir_.string());
    // With just one file present, that file's role names its absent partner and stays NotLoaded.
    // With both absent no reason is written, as Missing says enough.
    for (auto [present, other] : {std::pair{&det_role, &read_role}, {&read_role, &det_role}}) {
      if (!present->folder.empty()) present->reason = "needs " + other->file + " as well";
    }
    return;
  }
  const auto det_path = det_role.folder / kJerseyDetectorFile;
  const auto read_path = read_role.folder / kJerseyReaderFile;
  // Both or none: a reader that fails releases the detector again.
  auto det = checked(build_session_cpu(runtime, det_path, kJerseyDetectorName), det_role, check_jersey_detector);
  if (!det) {
    logging::warn(kTarget, "failed to load {}: {}", kJerseyDetectorFile, det.error().full());
    // The reader was never tried, so its state stays NotLoaded and only the reason changes.
    read_role.reason = "needs a working " + det_role.file;
    return;
  }
  auto read = checked(build_session_cpu(runtime, read_path, kJerseyReaderName), read_role, check_jersey_reader);
  if (!read) {
    logging::warn(kTarget, "failed to load {}: {}", kJerseyReaderFile, read.error().full());
    // checked() had already marked the detector Loaded; that is taken back because its session is
    // destroyed on return.
    det_role.state = face::ModelState::NotLoaded;
    det_role.reason = "needs a working " + read_role.file;
    return;
  }
  logging::info(kTarget, "jersey OCR ready: yolo={} parseq={}", det_path.string(), read_path.string());
  // Stored only once both have passed: has_jersey_models() tests the detector alone and relies on
  // the reader being there too.
  jersey_detector_ = std::move(det).value();
  jersey_reader_ = std::move(read).value();
  jersey_detector_path_ = det_path;
  jersey_reader_path_ = read_path;
}

// Loaded means here that the session could be built; no blank run is made for this model. On
// failure color_region_ stays null, which is how callers see that the model is off.
void LocalEngine::load_color_region(ort::Runtime& runtime, face::ModelRole& role) {
  if (role.folder.empty()) {
    logging::info(kTarget, "{} not in {} — color+region model off", kColorRegionFile, models_dir_.string());
    return;
  }
  const auto path = role.folder / kColorRegionFile;
  auto session = build_session_dml(runtime, path, kColorRegionName);
  if (!session) {
    logging::warn(kTarget, "failed to load {}: {}", kColorRegionFile, session.error().full());
    role.state = face::ModelState::Refused;
    role.reason = session.error().full();
    return;
  }
  logging::info(kTarget, "color_region model ready: {}", path.string());
  role.state = face::ModelState::Loaded;
  color_region_ = std::move(session).value();
  color_region_path_ = path;
}

void LocalEngine::find_vision_ocr(const std::vector<std::filesystem::path>& candidates) {
  // Candidates are in order of preference, and the first that exists wins. It is only looked up
  // here, not started.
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

// Accepts null, so callers can pass the result of state() straight in.
std::string_view LocalEngine::recognizer_model_id(const LocalEngine* engine) {
  return engine != nullptr ? engine->recognizer_model_id() : kNoEngineModelId;
}

// Uses the index, not the table row; at() throws on an index outside the list instead of reading
// past it.
std::string_view LocalEngine::recognizer_model_id() const { return kRecognizerModelIds.at(recognizer_index_); }

std::string_view LocalEngine::detector_name() const { return detector_is_scrfd_ ? kScrfdName : kOwnDetectorName; }

std::string_view LocalEngine::recognizer_display_name() const { return kRecognizers.at(recognizer_row_).display_name; }

// call_once makes concurrent first callers wait and also publishes pool_ to them, which is why the
// vector is read without a lock afterwards.
std::size_t LocalEngine::detector_pool() {
  std::call_once(pool_once_, [this] {
    const std::string name = std::string(detector_name()) + "-pool";
    // The first failure ends the loop and is not retried, since the flag is then spent: if the
    // second build fails, the pool keeps one extra session for the engine's life.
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

// The pool must be complete before pool_ is walked here. A thread that still holds a lease must
// not ask for another, because trying a std::mutex the same thread already owns is undefined.
DetectorLease LocalEngine::lease_detector() {
  detector_pool();
  // The lock moves into the lease, so the session stays taken after this function returns until
  // the lease is destroyed.
  if (std::unique_lock lock(detector_->mutex(), std::try_to_lock); lock.owns_lock()) {
    return DetectorLease(*detector_, std::move(lock), 0);
  }
  // With the main session and the first pool session busy, i = 1 gives slot 2. An empty pool skips
  // straight to the wait below.
  for (std::size_t i = 0; i < pool_.size(); ++i) {
    if (std::unique_lock lock(pool_[i]->mutex(), std::try_to_lock); lock.owns_lock()) {
      return DetectorLease(*pool_[i], std::move(lock), i + 1);
    }
  }
  // Everything was busy, so this blocks on the main session alone, even if a pool session becomes
  // free sooner.
  return DetectorLease(*detector_, std::unique_lock(detector_->mutex()), 0);
}

}  // namespace tvl::face::local::loader
