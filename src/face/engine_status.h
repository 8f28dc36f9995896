// EngineStatus: what the face engine's load made of each model role (the
// file, the folder it came from and whether it loaded), registered as shared
// state by the setup hook before the load starts, so that every answer
// about the engine reads the running program's state, with or without an
// engine in this build. Thread-safe; a snapshot re-checks the files, so a
// model moved away since the load shows as missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json.h"
#include "base/state.h"

namespace tvl::face {

// The setting that names the user's own models folder, searched first.
inline constexpr std::string_view kModelsFolderSetting = "face_models_folder";
inline constexpr std::string_view kEngineNotBuiltText = "the face engine is not part of this build";
inline constexpr std::string_view kStillLoadingText =
    "Face models are still loading — give it a moment, then try again.";

enum class ModelState { Loaded, Missing, Refused, NotLoaded };

struct ModelRole {
  std::string role;              // "face detector", "face recogniser", …
  std::string file;              // the file it is (or would be) read from
  std::filesystem::path folder;  // where the file was found; empty when missing
  ModelState state = ModelState::Missing;
  std::string reason;  // why it was refused or not loaded
  bool required = false;
};

// "loaded", "missing", "refused: {reason}" or "not loaded: {reason}".
std::string state_text(const ModelRole& role);

enum class EnginePhase { Loading, Loaded, Unavailable };

struct EngineSnapshot {
  EnginePhase phase = EnginePhase::Loading;
  std::string error;                           // the load's error when unavailable
  std::vector<std::filesystem::path> folders;  // searched, in order
  std::filesystem::path put_folder;            // where the user should put model files
  std::vector<ModelRole> roles;
  // The automatic approval bar the last detection run, match or headshot
  // indexing used, and what set it (after a restart, computed again from the
  // stored references); empty before any.
  std::string approval_bar;
};

// The one line a screen shows when no engine runs: still loading, which
// model is missing or refused and where to put it, or the load's error.
// Empty when the engine is loaded.
std::string unavailable_line(const EngineSnapshot& snapshot);

// The status record the page gets (contract/face/records.h): "error" is
// null unless unavailable with an error, a model's "folder" null for a
// missing file, and "line" is unavailable_line.
struct FaceEngineStatus;
FaceEngineStatus status_record(const EngineSnapshot& snapshot);

class EngineStatus {
 public:
  void loading(std::vector<std::filesystem::path> folders, std::filesystem::path put_folder);
  void loaded(std::vector<ModelRole> roles);
  void unavailable(std::string error, std::vector<ModelRole> roles);
  // A model loaded after start (the speech models) says how that went;
  // a role not listed changes nothing.
  void role_state(std::string_view role, ModelState state, std::string reason);
  void approval_bar(std::string text);
  // The bar computed again at start-up: set unless a run, match or indexing
  // of this process set one first.
  void restored_approval_bar(std::string text);

  // The state now: a role whose file is gone since the load is missing.
  EngineSnapshot snapshot() const;

  // The registered status, or null.
  static EngineStatus* state(const StateRegistry& state) { return state.try_get<EngineStatus>(); }

 private:
  Guarded<EngineSnapshot> snapshot_;
};

// The line to answer when a caller finds no engine: the caller's own text
// while the engine loads or when no status is registered, else the status's
// line (which model is missing or refused, and where to put it).
std::string engine_unavailable_text(const StateRegistry& state, std::string_view own_text);

}  // namespace tvl::face
