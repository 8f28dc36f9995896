#include "platform/paths.h"

#include <cstdlib>
#include <string>

namespace tvl::paths {
namespace {

// An XDG variable counts only when set to an absolute path.
std::optional<std::filesystem::path> xdg_base(const char* var, const char* fallback_below_home) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::filesystem::path(v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h || h[0] != '/') return std::nullopt;
  return std::filesystem::path(h);
}

std::optional<std::filesystem::path> roaming_data_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> local_data_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> config_dir() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> log_file_path() {
  auto local = local_data_dir();
  if (!local) return std::nullopt;
  return *local / "logs" / "desktop.log";
}

}  // namespace tvl::paths
