#include "face/local/install_layout.h"

#include <system_error>

#include "face/local/model_files.h"

namespace tvl::face::local::loader {

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

LoadConfig installed_config() {
  LoadConfig config;
  config.installed_runtime = std::filesystem::path(TVL_ORT_LIBRARY_DIR) / kRuntimeLibraryFile;
  auto own = program_dir();
  if (!own) {
    // No program folder: a models folder that cannot exist, so the load
    // fails with "model files not found" rather than looking elsewhere.
    config.models_dir = "/proc/self/exe/models";
    return config;
  }
  const std::filesystem::path data_dir = (*own / kInstalledDataDir).lexically_normal();
  const std::filesystem::path roots[] = {*own, data_dir};
  config.models_dir = *own / "models";
  for (const auto& root : roots) {
    if (model_file_exists(root / "models")) {
      config.models_dir = root / "models";
      break;
    }
  }
  for (const auto& root : roots) {
    config.vision_ocr_candidates.push_back(root / "binaries" / kVisionOcrName / kVisionOcrName);
  }
  return config;
}

std::filesystem::path runtime_library(const LoadConfig& config) {
  auto own = config.models_dir / kRuntimeLibraryFile;
  return model_file_exists(own) ? own : config.installed_runtime;
}

}  // namespace tvl::face::local::loader
