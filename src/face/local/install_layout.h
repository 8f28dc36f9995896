// Where the engine finds its files: model files in the folder the user's
// setting names, then in the models folder of the user's data folder, then
// beside the program (the folder of the running executable, from
// /proc/self/exe, or the installed data folder beside it); the runtime
// library and the sidecar only in the program's own folders. Never relative
// to the current working folder, so a models folder, runtime library or
// sidecar planted there is never loaded. Pure lookups; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvl::face::local::loader {

// The installed data folder, relative to the program's folder.
inline constexpr const char* kInstalledDataDir = "../share/tarnsvale-veverur";
// The private library folder of the installed program (the runtime library).
inline constexpr const char* kInstalledLibDir = "../lib/tarnsvale-veverur";

// What a load reads: the program's models folder (searched last, and the
// only one whose runtime library is used), the runtime library to use when
// that folder holds none, the places the OCR sidecar may be, in order, and
// the user's model folders, searched before the program's, in order.
struct LoadConfig {
  std::filesystem::path models_dir;
  std::filesystem::path installed_runtime;
  std::vector<std::filesystem::path> vision_ocr_candidates;
  std::vector<std::filesystem::path> user_models_dirs;
};

// Every folder model files are looked up in, in order.
std::vector<std::filesystem::path> model_folders(const LoadConfig& config);

// Where the user should put model files: the first of the user's folders,
// else the program's.
std::filesystem::path put_folder(const LoadConfig& config);

// The folder of the running executable; nothing when /proc/self/exe cannot
// be read.
std::optional<std::filesystem::path> program_dir();

// The configuration of the installed program: the first existing `models`
// folder beside the program or in the installed data folder (else the one
// beside the program, which then names the missing folder in the error), the
// runtime library installed by scripts/fetch-onnxruntime.sh, the sidecar in
// the `binaries` folder of each of those two places, and before them the
// folder of the user's setting (when it is an absolute path) and
// `models` in the user's data folder.
LoadConfig installed_config(const std::optional<std::string>& setting_folder = std::nullopt);

// The runtime library a load uses: the one in `config.models_dir` when
// present, else the installed one.
std::filesystem::path runtime_library(const LoadConfig& config);

}  // namespace tvl::face::local::loader
