#include "face/local/install_layout.h"

#include <system_error>

#include "face/local/model_files.h"
#include "platform/paths.h"

namespace tvl::face::local::loader {

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

LoadConfig installed_config(const std::optional<std::string>& setting_folder) {
  LoadConfig config;
  // A relative folder would be read against the working folder: ignored.
  if (setting_folder && !setting_folder->empty() && std::filesystem::path(*setting_folder).is_absolute()) {
    config.user_models_dirs.push_back(std::filesystem::path(*setting_folder).lexically_normal());
  }
  if (auto data = paths::roaming_data_dir()) config.user_models_dirs.push_back(*data / "models");
  // An installed program carries the runtime in its private library folder;
  // a program in its build folder finds it beside itself (the build links it
  // there). No folder of the machine that built it is compiled in.
  auto own = program_dir();
  config.installed_runtime = own ? *own / kRuntimeLibraryFile : std::filesystem::path(kRuntimeLibraryFile);
  if (own) {
    const auto packaged = (*own / kInstalledLibDir / kRuntimeLibraryFile).lexically_normal();
    if (model_file_exists(packaged)) config.installed_runtime = packaged;
  }
  if (!own) {
    // No program folder: a models folder that cannot exist, so the load
    // fails with "model files not found" rather than looking elsewhere.
    config.models_dir = "/proc/self/exe/models";
    return config;
  }
  const std::filesystem::path data_dir = (*own / kInstalledDataDir).lexically_normal();
  const std::filesystem::path roots[] = {*own, data_dir};
  // An installed program's folder is /usr/bin: its models folder is the one
  // of its data folder.
  std::error_code ec;
  const bool installed = std::filesystem::is_directory(*own / kInstalledLibDir, ec);
  config.models_dir = installed ? data_dir / "models" : *own / "models";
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

std::vector<std::filesystem::path> model_folders(const LoadConfig& config) {
  std::vector<std::filesystem::path> out = config.user_models_dirs;
  out.push_back(config.models_dir);
  return out;
}

std::filesystem::path put_folder(const LoadConfig& config) {
  return config.user_models_dirs.empty() ? config.models_dir : config.user_models_dirs.front();
}

std::filesystem::path runtime_library(const LoadConfig& config) {
  auto own = config.models_dir / kRuntimeLibraryFile;
  return model_file_exists(own) ? own : config.installed_runtime;
}

}  // namespace tvl::face::local::loader
