// Settings whose value names a folder: the one table of those keys, the
// check settings_set applies when one is written, and the check a reader
// applies again at use. Written: a folder that exists, was chosen by the
// user in a dialog (for a folder the program writes into) or is readable
// (for one it only reads), and is neither one of the program's own folders
// nor a folder that holds one. At use: the same without the choice, which
// lasts only for the run in which it was made. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/dispatch.h"
#include "base/error.h"

namespace tvl::commands {

enum class FolderUse { Write, Read };

struct PathSetting {
  std::string_view key;
  FolderUse use;
};

inline constexpr PathSetting kPathSettings[] = {
    {"field_inbox_dir", FolderUse::Write},
    {"catalog_derivatives_dir", FolderUse::Write},
    {"face_models_folder", FolderUse::Read},
};

// The table's entry for `key`, or null.
const PathSetting* path_setting(std::string_view key);

// The value of a path setting as settings_set stores it (lexically
// normalised), or the refusal worded as an argument error of `call`.
Result<std::string> check_path_setting(const Call& call, const PathSetting& setting, std::string_view value);

// The check at use of a stored folder: absolute, no NUL, not private and
// holding nothing private. Fails with "{path}: {reason}".
Result<std::filesystem::path> check_stored_folder(std::string_view value);

}  // namespace tvl::commands
