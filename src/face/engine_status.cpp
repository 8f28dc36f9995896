/*
 * Keeps the outcome of the engine's load behind a lock and turns it into the texts and the record
 * that callers show. loading() replaces the whole snapshot, then loaded() or unavailable() sets
 * the phase and the roles. Readers work on the copy from snapshot(), which compares the roles with
 * the files on disk, and hand it to unavailable_line() or status_record(). The text
 * kFoundAfterStart doubles as a marker: snapshot() stores it as a reason and unavailable_line()
 * compares against it, so both must use the same constant.
 */
#include "face/engine_status.h"

#include <fmt/format.h>

#include <system_error>

#include "contract/face/records.h"

namespace tvl::face {
namespace {

constexpr std::string_view kRestart = "then restart Tarnsvale Veverur";
constexpr std::string_view kFoundAfterStart = "found after start — restart Tarnsvale Veverur to load it";

bool file_exists(const std::filesystem::path& path) {
  // The error_code overload keeps exists() from throwing; a path that can't be examined counts as
  // not there.
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !ec;
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string state_text(const ModelRole& role) {
  switch (role.state) {
    case ModelState::Loaded:
      return "loaded";
    case ModelState::Missing:
      return "missing";
    case ModelState::Refused:
      return "refused: " + role.reason;
    case ModelState::NotLoaded:
      return "not loaded: " + role.reason;
  }
  return "missing";
}

std::string unavailable_line(const EngineSnapshot& s) {
  if (s.phase == EnginePhase::Loading) return std::string(kStillLoadingText);
  if (s.phase == EnginePhase::Loaded) return "";
  const std::string put = s.put_folder.string();
  std::vector<std::string> missing_roles;
  std::vector<std::string> missing_files;
  bool added_after_start = false;
  for (const ModelRole& r : s.roles) {
    // Roles that are not required never shape this line, whatever their state.
    if (!r.required) continue;
    // A refusal returns at once, so it wins over missing roles, even those listed before it.
    if (r.state == ModelState::Refused) {
      return fmt::format("The {} model {} in {} was refused ({}) — put a compatible {} in {}, {}.", r.role, r.file,
                         r.folder.string(), r.reason, r.file, put, kRestart);
    }
    if (r.state == ModelState::Missing) {
      missing_roles.push_back(r.role);
      missing_files.push_back(r.file);
    }
    // A required role not loaded for another reason leaves the flag alone, and the line then falls
    // back to the load's error at the end.
    added_after_start = added_after_start || (r.state == ModelState::NotLoaded && r.reason == kFoundAfterStart);
  }
  // Missing files come before files added since the start: with one model added and another still
  // absent, the user is told about the absent one first.
  if (!missing_roles.empty()) {
    const bool one = missing_roles.size() == 1;
    return fmt::format("The {} model{} {} missing — put {} in {}, {}.", joined(missing_roles), one ? "" : "s",
                       one ? "is" : "are", joined(missing_files), put, kRestart);
  }
  if (added_after_start) return fmt::format("The face models were added after start — restart Tarnsvale Veverur.");
  return "The face engine could not start: " + s.error;
}

FaceEngineStatus status_record(const EngineSnapshot& s) {
  // Indexed by the numeric value of EnginePhase, so the order here must follow that enum.
  static constexpr std::string_view kPhases[] = {"loading", "loaded", "unavailable"};
  FaceEngineStatus out{
      .phase = std::string(kPhases[static_cast<int>(s.phase)]),
      .error = s.error.empty() ? std::nullopt : std::optional<std::string>(s.error),
      .folders = {},
      .put_folder = s.put_folder.string(),
      .models = {},
      .line = unavailable_line(s),
      .approval_bar = s.approval_bar.empty() ? std::nullopt : std::optional<std::string>(s.approval_bar)};
  for (const auto& f : s.folders) out.folders.push_back(f.string());
  for (const ModelRole& r : s.roles) {
    out.models.push_back({.role = r.role,
                          .file = r.file,
                          .folder = r.folder.empty() ? std::nullopt : std::optional<std::string>(r.folder.string()),
                          .state = state_text(r)});
  }
  return out;
}

void EngineStatus::loading(std::vector<std::filesystem::path> folders, std::filesystem::path put_folder) {
  // The new snapshot is built completely before it is assigned, which is why the old bar can be
  // moved out of s in the same statement. The roles start empty until the load reports them.
  snapshot_.with_locked([&](EngineSnapshot& s) {
    // A reload keeps the bar: it belongs to the references, not the models.
    s = EngineSnapshot{EnginePhase::Loading,  "", std::move(folders),
                       std::move(put_folder), {}, std::move(s.approval_bar)};
  });
}

void EngineStatus::loaded(std::vector<ModelRole> roles) {
  snapshot_.with_locked([&](EngineSnapshot& s) {
    s.phase = EnginePhase::Loaded;
    s.error.clear();
    s.roles = std::move(roles);
  });
}

void EngineStatus::unavailable(std::string error, std::vector<ModelRole> roles) {
  snapshot_.with_locked([&](EngineSnapshot& s) {
    s.phase = EnginePhase::Unavailable;
    s.error = std::move(error);
    s.roles = std::move(roles);
  });
}

// Leaves the phase as it is, so unavailable_line() stays empty for a loaded engine whatever this
// role reports.
void EngineStatus::role_state(std::string_view role, ModelState state, std::string reason) {
  snapshot_.with_locked([&](EngineSnapshot& s) {
    for (ModelRole& r : s.roles) {
      if (r.role != role) continue;
      r.state = state;
      r.reason = std::move(reason);
    }
  });
}

void EngineStatus::approval_bar(std::string text) {
  snapshot_.with_locked([&](EngineSnapshot& s) { s.approval_bar = std::move(text); });
}

void EngineStatus::restored_approval_bar(std::string text) {
  snapshot_.with_locked([&](EngineSnapshot& s) {
    // Test and assignment happen under one lock, so a bar set by approval_bar() on another thread
    // can't slip in between and be overwritten.
    if (s.approval_bar.empty()) s.approval_bar = std::move(text);
  });
}

EngineSnapshot EngineStatus::snapshot() const {
  // The lock is held for the copy only; the file checks below run without it, so a slow disk
  // doesn't block writers. Their findings change the copy and not the stored state, so each call
  // starts again from what the load reported.
  EngineSnapshot s = snapshot_.with_locked([](const EngineSnapshot& now) { return now; });
  for (ModelRole& r : s.roles) {
    if (r.state != ModelState::Missing) {
      // Without a folder there is no path to check, so such a role keeps its state.
      if (!r.folder.empty() && !file_exists(r.folder / r.file)) {
        r.state = ModelState::Missing;
        r.folder.clear();
        r.reason.clear();
      }
      continue;
    }
    // Folders are tried in search order and the first one holding the file wins.
    for (const auto& folder : s.folders) {
      if (file_exists(folder / r.file)) {
        r.state = ModelState::NotLoaded;
        r.folder = folder;
        r.reason = std::string(kFoundAfterStart);
        break;
      }
    }
  }
  return s;
}

std::string engine_unavailable_text(const StateRegistry& state, std::string_view own_text) {
  const EngineStatus* status = EngineStatus::state(state);
  if (status == nullptr) return std::string(own_text);
  const EngineSnapshot snapshot = status->snapshot();
  if (snapshot.phase == EnginePhase::Loading) return std::string(own_text);
  std::string line = unavailable_line(snapshot);
  // The line is empty when the engine is loaded, and the caller's own text is used then too.
  return line.empty() ? std::string(own_text) : line;
}

}  // namespace tvl::face
