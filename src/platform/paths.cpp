/*
 * Derives each folder from the environment on every call, with nothing cached, so a changed
 * variable shows in the next answer. Without a usable variable or home folder the result is empty,
 * and that passes up through log_file_path as well.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tvl::paths {
namespace {

// An XDG variable counts only when set to an absolute path.
std::optional<std::filesystem::path> xdg_base(const char* var, const char* fallback_below_home) {
  // With HOME=/home/u, an XDG_CACHE_HOME of "cache" is ignored as relative and the base becomes
  // /home/u/.cache.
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

std::optional<std::filesystem::path> cache_dir() {
  auto base = xdg_base("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> log_file_path() {
  auto local = local_data_dir();
  if (!local) return std::nullopt;
  return *local / "logs" / "desktop.log";
}

bool ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is not looked at because mkdir below fails too when a parent is missing. Parents get
  // the default mode; the 0700 applies to the last folder.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // EEXIST also comes back for a file or a link of that name; lstat does not follow the link, so
  // both are refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mask includes the set-id and sticky bits, so a folder that inherited setgid from its
  // parent (02700) is reset to 0700 too.
  if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return true;
}

}  // namespace tvl::paths
