// Where the engine finds its files: only in the program's own folders, the
// folder of the running executable (from /proc/self/exe) and the installed
// data folder beside it, never relative to the current working folder, so a
// models folder, runtime library or sidecar planted there is never loaded.
// Pure lookups; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tvl::face::local::loader {

// The installed data folder, relative to the program's folder.
inline constexpr const char* kInstalledDataDir = "../share/tarnsvale-veverur";

// What a load reads: the models folder, the runtime library to use when
// that folder holds none, and the places the OCR sidecar may be, in order.
struct LoadConfig {
  std::filesystem::path models_dir;
  std::filesystem::path installed_runtime;
  std::vector<std::filesystem::path> vision_ocr_candidates;
};

// The folder of the running executable; nothing when /proc/self/exe cannot
// be read.
std::optional<std::filesystem::path> program_dir();

// The configuration of the installed program: the first existing `models`
// folder beside the program or in the installed data folder (else the one
// beside the program, which then names the missing folder in the error), the
// runtime library installed by scripts/fetch-onnxruntime.sh, and the sidecar
// in the `binaries` folder of each of those two places.
LoadConfig installed_config();

// The runtime library a load uses: the one in `config.models_dir` when
// present, else the installed one.
std::filesystem::path runtime_library(const LoadConfig& config);

}  // namespace tvl::face::local::loader
